// Datasets: opening, moving through rows, appending rows; fields and their texts.
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/db/SqlConnection.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// A date-time late in a day and a month, so that formats with day, month and hour names show their widest texts.
double SampleDateTime() { return EncodeDate(2000, 12, 28) + EncodeTime(23, 59, 59, 0); }

// These three kinds compare through AsFloat in SameValue, so an integer 3 matches a float 3.0.
bool IsNumberKind(Variant::Type t) {
    return t == Variant::Type::Integer || t == Variant::Type::Float || t == Variant::Type::Boolean;
}

// The equality that Locate uses. The order of the tests matters: NULL first, then numbers, then
// date-times, then a number against a text, and plain text last.
bool SameValue(const Variant& a, const Variant& b) {
    // NULL matches NULL and nothing else, so Locate with an unassigned value finds the first row
    // whose field is NULL.
    if (a.IsUnassigned() || b.IsUnassigned()) return a.IsUnassigned() && b.IsUnassigned();
    if (IsNumberKind(a.type()) && IsNumberKind(b.type())) return a.AsFloat() == b.AsFloat();
    if (a.type() == Variant::Type::DateTime || b.type() == Variant::Type::DateTime) {
        // The other side may be a text that is no date; that counts as a difference, not as an
        // error that would end the search.
        try {
            return a.AsDateTime() == b.AsDateTime();
        } catch (const EConvertError&) {
            return false;
        }
    }
    // Just one side is a number here, so the other is read as a number too: the text "007" matches
    // the integer 7. A text that does not parse matches no number.
    if (IsNumberKind(a.type()) || IsNumberKind(b.type())) {
        double x, y;
        return TryStrToFloat(a.AsString(), x) && TryStrToFloat(b.AsString(), y) && x == y;
    }
    // Case counts here, unlike in FindField, which ignores it for field names.
    return a.AsString() == b.AsString();
}

}  // namespace

bool IsIntegerType(TFieldType type) {
    return type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftWord ||
           type == TFieldType::ftAutoInc || type == TFieldType::ftLargeint;
}

bool IsFloatType(TFieldType type) {
    return type == TFieldType::ftFloat || type == TFieldType::ftCurrency || type == TFieldType::ftBCD;
}

bool IsDateTimeType(TFieldType type) {
    return type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime;
}

// ---- TField ----

TField::TField(TDataSet& dataSet, int index, const SqlColumn& column)
    : Required(column.required),
      dataSet_(dataSet),
      index_(index),
      name_(column.name),
      type_(column.type),
      size_(column.size) {}

bool TField::IsNumeric() const { return IsIntegerType(type_) || IsFloatType(type_); }

bool TField::IsDateTime() const { return IsDateTimeType(type_); }

int TField::DisplayWidth() const {
    // Zero is a width that can be set; the initial -1 is what asks for a derived one.
    if (displayWidth_ >= 0) return displayWidth_;
    switch (type_) {
    case TFieldType::ftString:
        return size_ > 0 ? size_ : 20;
    case TFieldType::ftSmallint:
        return 6;
    case TFieldType::ftLargeint:
        return 15;
    case TFieldType::ftBoolean:
        return 5;
    case TFieldType::ftDate:
        return static_cast<int>(DateToStr(SampleDateTime()).size());
    case TFieldType::ftTime:
        return static_cast<int>(TimeToStr(SampleDateTime()).size());
    case TFieldType::ftDateTime:
        return static_cast<int>(DateTimeToStr(SampleDateTime()).size());
    default:
        return 10;
    }
}

TAlignment TField::Alignment() const { return IsNumeric() ? TAlignment::taRightJustify : TAlignment::taLeftJustify; }

Variant TField::Value() const { return dataSet_.CurrentValue(index_); }
// In insert state the reference points into the row being entered, which Post and Cancel clear.
const Variant& TField::ValueRef() const { return dataSet_.CurrentValue(index_); }

std::string TField::AsString() const {
    const Variant& v = dataSet_.CurrentValue(index_);
    if (v.type() == Variant::Type::DateTime) {
        // The column's type decides, not the value: a date column drops the time part and a time
        // column drops the date.
        if (type_ == TFieldType::ftDate) return DateToStr(v.AsDateTime());
        if (type_ == TFieldType::ftTime) return TimeToStr(v.AsDateTime());
    }
    return v.AsString();
}

std::int64_t TField::AsInteger() const { return Value().AsInteger(); }
double TField::AsFloat() const { return Value().AsFloat(); }
double TField::AsDateTime() const { return Value().AsDateTime(); }
bool TField::AsBoolean() const { return Value().AsBoolean(); }

std::string TField::DisplayText() const {
    const Variant& v = dataSet_.CurrentValue(index_);
    if (v.IsUnassigned()) return "";
    // A value the column's type does not fit (a dynamically typed backend) shows as it is.
    if (v.type() == Variant::Type::Text) return v.AsString();
    if (IsNumeric()) {
        // Whole numbers skip the conversion to double, so a large integer keeps all its digits,
        // even in a float column.
        if (v.type() == Variant::Type::Integer) return IntToStr(v.AsInteger());
        return FloatToStr(v.AsFloat());
    }
    if (IsDateTime() && v.type() == Variant::Type::DateTime) {
        if (type_ == TFieldType::ftDate) return DateToStr(v.AsDateTime());
        if (type_ == TFieldType::ftTime) return TimeToStr(v.AsDateTime());
        return DateTimeToStr(v.AsDateTime());
    }
    return AsString();
}

// The setters all end here, Clear included. The value is fitted to the column's type first, and
// SetCurrentValue then checks the insert state.
void TField::SetValue(const Variant& value) { dataSet_.SetCurrentValue(index_, ValueForField(value, type_)); }

void TField::RequireInsert() const {
    if (dataSet_.State() != TDataSetState::dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
}

void TField::SetAsString(const std::string& text) {
    // Checked before the text is converted, so that a call in the wrong state reports the state
    // and not a conversion error.
    RequireInsert();
    const bool blank = Trim(text).empty();
    if (IsNumeric()) {
        // Clear still marks the column as set, so the INSERT names it and passes NULL; a column
        // that is not touched at all is left out of the statement.
        if (blank) return Clear();
        if (IsFloatType(type_)) return SetValue(Variant(StrToFloat(text)));
        return SetValue(Variant(StrToInt(text)));
    }
    if (IsDateTime()) {
        if (blank) return Clear();
        return SetValue(Variant::FromDateTime(StrToDateTime(text)));
    }
    if (type_ == TFieldType::ftBoolean) {
        if (blank) return Clear();
        // Going through a text Variant applies the Variant's own rules for reading a boolean from
        // text.
        return SetValue(Variant(Variant(text).AsBoolean()));
    }
    // Other types keep the text untrimmed, and a blank text is passed on as text instead of being
    // cleared.
    SetValue(Variant(text));
}

void TField::SetAsFloat(double value) {
    RequireInsert();
    // The variant's rounding: a half to the even neighbour, and a value beyond 64 bits is no integer.
    if (IsIntegerType(type_)) return SetValue(Variant(Variant(value).AsInteger()));
    if (IsFloatType(type_)) return SetValue(Variant(value));
    if (IsDateTimeType(type_)) return SetValue(Variant::FromDateTime(value));
    if (type_ == TFieldType::ftBoolean) return SetValue(Variant(value != 0));
    SetValue(Variant(FloatToStr(value)));
}

void TField::SetAsInteger(std::int64_t value) {
    RequireInsert();
    if (IsNumeric() || IsDateTime()) return SetAsFloat(static_cast<double>(value));
    if (type_ == TFieldType::ftBoolean) return SetValue(Variant(value != 0));
    SetValue(Variant(IntToStr(value)));
}

// ---- TDataSet ----

TDataSet::TDataSet() = default;

// The derived part is already gone here, so DoClose cannot run. A table that still holds rows back
// must be closed before it is destroyed if they are to be written.
TDataSet::~TDataSet() {
    if (database_) database_->Detach(this);
}

// While the dataset is open this returns the database it was opened on, whatever DatabaseName says
// by then. Otherwise a TDatabase of that name goes before an alias.
TDatabase& TDataSet::Database() {
    if (database_) return *database_;
    if (DatabaseName.empty()) throw EDatabaseError("No database name given for the dataset");
    TDatabase* database = TDatabase::Find(DatabaseName);
    if (!database) {
        // An alias of that name, opened for this dataset alone.
        if (!ownDatabase_) {
            // Made once and kept until Close, so a Prepare or ExecSQL followed by Open uses the
            // same connection.
            ownDatabase_ = std::make_unique<TDatabase>();
            ownDatabase_->AliasName = DatabaseName;
        }
        database = ownDatabase_.get();
    }
    database->Open();
    return *database;
}

// Opening an open dataset does nothing. A query brings its cursor from DoOpen and is read here; a
// table brings columns only, and EnsureRows reads its rows later.
void TDataSet::Open() {
    if (Active()) return;
    TDatabase& database = Database();
    // Runs before any member changes, so a failure here leaves the dataset closed.
    OpenResult result = DoOpen(database);
    fields_.clear();
    for (std::size_t i = 0; i < result.columns.size(); ++i)
        fields_.push_back(std::make_unique<TField>(*this, static_cast<int>(i), result.columns[i]));
    // Set before the first fetch, so that Close in the handler below can detach the dataset again.
    database_ = &database;
    database.Attach(this);
    state_ = TDataSetState::dsBrowse;
    rows_.clear();
    row_ = passed_ = 0;
    bof_ = true;
    cursor_ = std::move(result.cursor);
    rowsFetched_ = false;
    if (cursor_) {
        try {
            if (ForwardOnly()) {
                // Fetches the first row alone, which makes it current; Next fetches the others.
                eof_ = !FetchRow();
            } else {
                while (FetchRow()) {
                }
                eof_ = rows_.empty();
            }
        } catch (...) {
            // A failed fetch must not leave a half-filled dataset open.
            Close();
            throw;
        }
    }
    // The dataset is fully open by now, so the handler may move through it; an exception from the
    // handler leaves it open.
    if (AfterOpen) AfterOpen(*this);
}

// A row still being entered is discarded, not posted. The TField objects are destroyed, so
// pointers and references to them end here.
void TDataSet::Close() {
    // Held-back rows are written first; the dataset closes whether that works or not.
    std::exception_ptr failure;
    try {
        // Must come before database_ is cleared, since a table writes its held-back rows through
        // it.
        DoClose();
    } catch (...) {
        failure = std::current_exception();
    }
    if (database_) database_->Detach(this);
    database_ = nullptr;
    // The cursor goes before ownDatabase_ does, because it may run on that connection.
    cursor_.reset();
    rows_.clear();
    fields_.clear();
    insertRow_.clear();
    insertSet_.clear();
    rowsFetched_ = false;
    eof_ = bof_ = true;
    state_ = TDataSetState::dsInactive;
    ownDatabase_.reset();
    // Thrown last, so the caller sees the error of the final write on a dataset that is already
    // closed.
    if (failure) std::rethrow_exception(failure);
}

void TDataSet::RequireActive() const {
    if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// A table fetches its rows when it is first moved through.
void TDataSet::EnsureRows() {
    // A cursor at this point belongs to a forward-only query that is still being read; opening the
    // rows again would start them over.
    if (rowsFetched_ || cursor_) return;
    cursor_ = OpenRows(*database_);
    if (!cursor_) {
        // Remembers that there is nothing to fetch, so OpenRows is not asked again; eof_ is still
        // true from before the opening.
        rowsFetched_ = true;
        return;
    }
    while (FetchRow()) {
    }
    row_ = 0;
    eof_ = rows_.empty();
    bof_ = true;
}

// Reads one row into rows_. At the end it frees the cursor and sets rowsFetched_; further calls
// then just return false. For a forward-only dataset rows_ keeps the last row, so that row stays
// readable at Eof.
bool TDataSet::FetchRow() {
    // A forward-only dataset reuses its row buffers from row to row.
    std::vector<Variant> own;
    std::vector<Variant>& row = ForwardOnly() ? spare_ : own;
    if (!cursor_ || !cursor_->Fetch(row)) {
        cursor_.reset();
        rowsFetched_ = true;
        return false;
    }
    if (ForwardOnly()) {
        rows_.resize(1);
        // The former current row moves into spare_ and becomes the buffer for the next fetch.
        rows_[0].swap(row);
    } else {
        rows_.push_back(std::move(row));
    }
    return true;
}

void TDataSet::First() {
    RequireActive();
    EnsureRows();
    if (ForwardOnly()) {
        // First is harmless while the first row is still current; after that the earlier rows are
        // gone.
        if (passed_ > 0) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
        return;
    }
    row_ = 0;
    eof_ = rows_.empty();
    bof_ = true;
}

// Eof comes one call after the last row is reached. With 3 rows, row_ goes 0, 1, 2; the next call
// leaves row_ at 2 and sets eof_, so the last row stays current.
void TDataSet::Next() {
    RequireActive();
    EnsureRows();
    if (eof_) return;
    bof_ = false;
    if (ForwardOnly()) {
        if (FetchRow()) {
            ++passed_;
        } else {
            eof_ = true;
        }
    } else if (row_ + 1 < rows_.size()) {
        ++row_;
    } else {
        eof_ = true;
    }
}

void TDataSet::Last() {
    RequireActive();
    EnsureRows();
    if (ForwardOnly()) {
        while (FetchRow()) ++passed_;
    } else if (!rows_.empty()) {
        row_ = rows_.size() - 1;
    }
    // Last sets Eof at once, so a loop that runs until Eof does nothing after it.
    eof_ = true;
    bof_ = rows_.empty();
}

bool TDataSet::Eof() {
    if (!Active()) return true;
    EnsureRows();
    return eof_;
}

bool TDataSet::Bof() {
    if (!Active()) return true;
    EnsureRows();
    return bof_;
}

bool TDataSet::IsEmpty() {
    if (!Active()) return true;
    EnsureRows();
    return rows_.empty();
}

// Scans the fetched rows one by one from row 0, wherever the dataset stands. Without a match row_,
// eof_ and bof_ stay as they are.
bool TDataSet::Locate(const std::string& fieldName, const Variant& value) {
    RequireActive();
    if (ForwardOnly()) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    const int index = FieldByName(fieldName).Index();
    EnsureRows();
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (SameValue(rows_[r][index], value)) {
            MoveTo(r);
            return true;
        }
    }
    return false;
}

// The caller makes sure that the row exists; nothing is checked here.
void TDataSet::MoveTo(std::size_t row) {
    row_ = row;
    eof_ = false;
    bof_ = row == 0;
}

TField& TDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *fields_[index];
}

// With two columns of the same name the first one is found; the second is reachable through Fields
// by its index.
TField* TDataSet::FindField(const std::string& name) {
    for (auto& field : fields_) {
        if (SameText(field->FieldName(), name)) return field.get();
    }
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) {
    TField* field = FindField(name);
    if (!field) throw EDatabaseError("Field '" + name + "' not found");
    return *field;
}

TStrings TDataSet::FieldNames() const {
    TStrings names;
    for (const auto& field : fields_) names.push_back(field->FieldName());
    return names;
}

TDataSet::TBookmark TDataSet::GetBookmark() {
    RequireActive();
    if (ForwardOnly()) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    EnsureRows();
    // A bookmark is a bare row index. It holds while the dataset stays open, since rows are only
    // added at the end; after a reopening it may mean another row.
    return TBookmark{row_};
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    RequireActive();
    if (ForwardOnly()) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    EnsureRows();
    // With no rows any bookmark is accepted and nothing moves.
    if (rows_.empty()) return;
    if (bookmark.row >= rows_.size()) throw EDatabaseError("Record not found");
    MoveTo(bookmark.row);
}

// The row being entered hides the current row. Reading does not fetch: a table just opened gives
// NULL until a call such as First, Next or Eof has loaded its rows.
const Variant& TDataSet::CurrentValue(int index) const {
    static const Variant none;
    if (state_ == TDataSetState::dsInsert) return insertRow_[index];
    if (rows_.empty()) return none;
    return rows_[row_][index];
}

void TDataSet::SetCurrentValue(int index, const Variant& value) {
    fields_[index]->RequireInsert();
    insertRow_[index] = value;
    // Tells a column set to NULL from one never set, which the value alone cannot show.
    insertSet_[index] = true;
}

void TDataSet::Append() {
    RequireActive();
    // A row still being entered is posted first; if that fails, its values and the insert state
    // remain and no new row is begun.
    if (state_ == TDataSetState::dsInsert) Post();
    insertRow_.assign(fields_.size(), Variant());
    insertSet_.assign(fields_.size(), false);
    state_ = TDataSetState::dsInsert;
}

// An error on the way leaves the insert state and the values in place, so the caller can correct
// them and post again, or Cancel.
void TDataSet::Post() {
    RequireActive();
    if (state_ != TDataSetState::dsInsert) return;
    for (const auto& field : fields_) {
        // A required column that was never set fails as well, since it is still unassigned.
        if (field->Required && insertRow_[field->Index()].IsUnassigned())
            throw EDatabaseError("Field '" + field->FieldName() + "' must have a value");
    }
    if (DbFaults.Fails(dcPost)) throw EDatabaseError("Injected fault");
    InsertRow(*database_, insertRow_, insertSet_);
    // A table whose rows are not loaded yet needs no local copy, because its later SELECT reads
    // them from the database. Otherwise the row goes to the end and becomes current, holding just
    // the entered values: what the database fills in itself shows as NULL until a reopening.
    if (rowsFetched_ && !ForwardOnly()) {
        rows_.push_back(insertRow_);
        MoveTo(rows_.size() - 1);
    }
    insertRow_.clear();
    insertSet_.clear();
    state_ = TDataSetState::dsBrowse;
}

// Append did not move row_, so the row that was current before it is current again.
void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsInsert) return;
    insertRow_.clear();
    insertSet_.clear();
    state_ = TDataSetState::dsBrowse;
}

std::unique_ptr<SqlCursor> TDataSet::OpenRows(TDatabase&) { return nullptr; }

// The default for datasets without an insert of their own, queries among them: Append works there,
// and Post raises this.
void TDataSet::InsertRow(TDatabase&, const std::vector<Variant>&, const std::vector<bool>&) {
    throw EDatabaseError("Cannot modify a read-only dataset");
}

// ---- TQuery ----

void TQuery::SetSQLText(const std::string& text) {
    // A line break at the very end adds no empty line, but one in the middle does: "a\n\nb" gives
    // "a", "" and "b".
    SQL.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        SQL.push_back(text.substr(start, end - start));
        // Takes CR LF as one break. In "a\r\nb" end moves from 1 to 2, so the next line starts at
        // 3, not with an empty line between.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

std::string TQuery::SQLText() const {
    std::string text;
    for (std::size_t i = 0; i < SQL.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += SQL[i];
    }
    return text;
}

TQuery::TQuery() = default;

TQuery::~TQuery() {
    // The cursor may run on the compiled statement: it goes first.
    try {
        Close();
    } catch (...) {
    }
    UnPrepare();
}

void TQuery::Prepare() {
    Database();
    // Kept so that Prepared turns false once the statement's text changes.
    prepared_ = SQLText();
}

void TQuery::UnPrepare() {
    prepared_.clear();
    // Never while a cursor reads from the statement.
    if (compiled_ && Active()) Close();
    ReleaseCompiled();
}

void TQuery::ReleaseCompiled() {
    compiled_.reset();
    if (compiledOn_) compiledOn_->DetachPrepared(this);
    compiledOn_ = nullptr;
}

// Needs no open dataset and ignores Filter. If the statement fails, the former count stays.
void TQuery::ExecSQL() { rowsAffected_ = Database().Execute(SQLText(), Params); }

TDataSet::OpenResult TQuery::DoOpen(TDatabase& database) {
    std::string sql = SQLText();
    if (Filtered && !Trim(Filter).empty()) sql = "SELECT * FROM (" + sql + ") vek_filtered WHERE " + Filter;
    SqlPrepared* kept = nullptr;
    if (Prepared() && sql == prepared_) {
        if (compiledOn_ != &database) {
            ReleaseCompiled();
            compiled_ = std::make_unique<SqlPrepared>();
            compiledOn_ = &database;
            database.AttachPrepared(this);
        }
        kept = compiled_.get();
    } else {
        ReleaseCompiled();
    }
    OpenResult result;
    result.cursor = database.OpenCursor(sql, Params, UniDirectional && Streamed && !kept, kept);
    result.columns = result.cursor->Columns();
    return result;
}

// ---- TTable ----

TDataSet::OpenResult TTable::DoOpen(TDatabase& database) {
    if (Trim(TableName).empty()) throw EDatabaseError("No table name given");
    OpenResult result;
    // No cursor is returned, so a table opened just to append rows never reads the existing ones.
    result.columns = database.TableColumns(TableName);
    return result;
}

// The values are later found by position, so the columns of this SELECT must come in the order
// that TableColumns gave. Filter is read at the first move, not at Open.
std::unique_ptr<SqlCursor> TTable::OpenRows(TDatabase& database) {
    std::string sql = "SELECT * FROM " + database.QuotedName(TableName);
    if (Filtered && !Trim(Filter).empty()) sql += " WHERE " + Filter;
    return database.OpenCursor(sql, {});
}

TTable::TTable() = default;
TTable::~TTable() = default;

void TTable::DoClose() {
    // The destructor of this local clears the table's insert state even when WritePending throws;
    // rows that could not be written are dropped, not kept for the next opening.
    struct Reset {
        TTable& table;
        ~Reset() {
            table.insert_.reset();
            table.batchInsert_.reset();
            table.insertColumns_.clear();
            table.DropPending();
        }
    } reset{*this};
    WritePending();
}

void TTable::WritePending() {
    // The test also keeps a closed table from connecting to its database just to write nothing.
    if (pendingRows_ > 0) WriteRows(Database());
}

void TTable::DropPending() {
    pending_.clear();
    pendingRows_ = 0;
}

void TTable::InsertRow(TDatabase& database, const std::vector<Variant>& values, const std::vector<bool>& set) {
    const bool datesAsText = database.Session().Connection().Dialect().datesAsText;
    std::vector<Variant> params;
    for (int i = 0; i < FieldCount(); ++i) {
        if (!set[i]) continue;
        const TFieldType type = Fields(i).DataType();
        if (datesAsText && IsDateTimeType(type) && values[i].type() == Variant::Type::DateTime)
            params.push_back(Variant(IsoDateTimeText(values[i].AsDateTime(), type)));
        else
            params.push_back(values[i]);
    }
    // The row's statement is part of the post, not a statement of the fault seam's own.
    if (params.empty()) {
        WritePending();
        const bool mysql = database.Session().Connection().Dialect().mysqlFamily;
        database.Session().Execute(
            "INSERT INTO " + database.QuotedName(TableName) + (mysql ? " () VALUES ()" : " DEFAULT VALUES"), {});
        return;
    }
    if (!insert_ || insertColumns_ != set) {
        WritePending();
        std::string names;
        rowMarks_ = "(";
        for (int i = 0; i < FieldCount(); ++i) {
            if (!set[i]) continue;
            if (!names.empty()) {
                names += ", ";
                rowMarks_ += ", ";
            }
            names += database.QuotedName(Fields(i).FieldName());
            rowMarks_ += "?";
        }
        rowMarks_ += ")";
        insertTarget_ = "INSERT INTO " + database.QuotedName(TableName) + " (" + names + ") VALUES ";
        insert_.reset();
        batchInsert_.reset();
        insert_ = database.Session().Connection().Prepare(insertTarget_ + rowMarks_);
        insertColumns_ = set;
        // Up to 100 rows a statement, within the parameter limits of the backends.
        batchRows_ = std::max<std::size_t>(1, std::min<std::size_t>(100, 30000 / params.size()));
    }
    if (!database.InTransaction()) {
        insert_->Execute(params);
        return;
    }
    pending_.insert(pending_.end(), params.begin(), params.end());
    if (++pendingRows_ == batchRows_) WriteRows(database);
}

void TTable::WriteRows(TDatabase& database) {
    // The rows are taken out and the table's own list is emptied before anything runs, so neither
    // a failure nor a call back into WritePending can write them twice.
    const std::vector<Variant> values = std::move(pending_);
    const std::size_t rows = pendingRows_;
    DropPending();
    if (rows == 0) return;
    // The batch statement has marks for exactly batchRows_ rows, so a smaller rest goes row by row
    // through insert_. With a batch size of 100, 250 rows make two batches and 50 single inserts.
    if (rows == batchRows_ && rows > 1) {
        if (!batchInsert_) {
            std::string sql = insertTarget_;
            for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + rowMarks_;
            // Compiled at the first full batch, so a short transaction does not pay for it.
            batchInsert_ = database.Session().Connection().Prepare(sql);
        }
        batchInsert_->Execute(values);
        return;
    }
    // Each held-back row has the same number of values: 6 values in 2 rows give a width of 3, and
    // row 1 takes the values 3 to 5.
    const std::size_t width = values.size() / rows;
    std::vector<Variant> row(width);
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(r * width),
                  values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width), row.begin());
        insert_->Execute(row);
    }
}

}  // namespace vek
