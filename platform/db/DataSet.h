// Datasets and fields of the database engine: queries (TQuery), tables (TTable) and their fields (TField).
// The states of a dataset are described in Database.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/Text.h"
#include "platform/text/Variant.h"

namespace vek {

enum class TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftAutoInc, ftLargeint, ftMemo, ftBlob
};
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

bool IsIntegerType(TFieldType type);   // small, plain, word, auto-increment and large integers
bool IsFloatType(TFieldType type);     // float, currency, BCD
bool IsDateTimeType(TFieldType type);  // date, time, date-time
enum class TDataSetState { dsInactive, dsBrowse, dsInsert };

// What a backend reports of one result column or table column.
struct SqlColumn {
    std::string name;
    TFieldType type = TFieldType::ftString;
    int size = 0;           // characters of a string column; 0 when unbounded or not a string
    bool required = false;  // NOT NULL without a value of its own (tables only)
};

class TField {
public:
    TField(TDataSet& dataSet, int index, const SqlColumn& column);

    const std::string& FieldName() const { return name_; }
    int Index() const { return index_; }
    TFieldType DataType() const { return type_; }
    int Size() const { return size_; }
    // The platform's field classes: integer, float, currency and BCD fields are numeric; date, time and
    // date-time fields are date-times.
    bool IsNumeric() const;
    bool IsDateTime() const;

    // The caption; the field name when empty.
    std::string DisplayLabel;
    std::string DisplayName() const { return DisplayLabel.empty() ? name_ : DisplayLabel; }
    // Characters the value takes on display; set, or derived from the type and the format settings.
    int DisplayWidth() const;
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    // Numbers to the right, everything else to the left.
    TAlignment Alignment() const;
    // Post refuses a row whose required field has no value.
    bool Required = false;

    bool IsNull() const { return Value().IsUnassigned(); }
    // NULL is unassigned.
    Variant Value() const;
    // The same, without a copy; valid until the dataset moves.
    const Variant& ValueRef() const;
    std::string AsString() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    double AsDateTime() const;
    bool AsBoolean() const;
    // The value as shown: whole numbers as digits, floats with up to 15 significant digits, dates and times in the
    // format settings (a date-time at midnight without its time), NULL as the empty text.
    std::string DisplayText() const;

    // Only while the dataset is in insert state. A text is converted to the field's type: the empty text makes a
    // numeric, date or time field NULL; a text that is no number or date raises EConvertError.
    void SetValue(const Variant& value);
    void SetAsString(const std::string& text);
    void SetAsFloat(double value);
    void SetAsInteger(std::int64_t value);
    void Clear() { SetValue(Variant()); }

private:
    friend class TDataSet;
    void RequireInsert() const;

    TDataSet& dataSet_;
    int index_;
    std::string name_;
    TFieldType type_;
    int size_;
    int displayWidth_ = -1;
};

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // The database this dataset runs on: a TDatabase of that name, or else an alias that the dataset opens for
    // itself.
    std::string DatabaseName;
    // Applied as a condition on the rows when Filtered is on.
    std::string Filter;
    bool Filtered = false;
    // Runs at the end of every Open.
    std::function<void(TDataSet&)> AfterOpen;

    void Open();
    void Close();
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    // Only the current row is kept: no bookmarks, no way back.
    bool IsUniDirectional() const { return ForwardOnly(); }
    TDataSetState State() const { return state_; }

    void First();
    void Next();
    void Last();
    bool Eof();
    bool Bof();
    bool IsEmpty();
    // Moves to the first row, from the first, whose field equals the value; false leaves the position.
    bool Locate(const std::string& fieldName, const Variant& value);

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index);
    TField& FieldByName(const std::string& name);  // raises EDatabaseError "Field 'x' not found"
    TField* FindField(const std::string& name);    // without regard to case
    TStrings FieldNames() const;

    struct TBookmark {
        std::size_t row = 0;
    };
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);

    // No controls are attached on this platform; the counter is kept so that calls pair up.
    void DisableControls() { ++controlsDisabled_; }
    void EnableControls() {
        if (controlsDisabled_ > 0) --controlsDisabled_;
    }
    bool ControlsDisabled() const { return controlsDisabled_ > 0; }

    void Append();
    void Post();
    void Cancel();

protected:
    // The open result: columns, and the rows either all fetched or left to a cursor.
    struct OpenResult {
        std::vector<SqlColumn> columns;
        std::unique_ptr<SqlCursor> cursor;
    };
    virtual OpenResult DoOpen(TDatabase& database) = 0;
    // Rows of a dataset that fetches them only when asked (a table); null when it has none.
    virtual std::unique_ptr<SqlCursor> OpenRows(TDatabase& database);
    virtual bool ForwardOnly() const { return false; }
    // Runs at the start of every Close, before the dataset lets go of its database.
    virtual void DoClose() {}
    // Rows that the dataset holds back inside a transaction: its database writes them before any other
    // statement, and at the commit, and drops them at the roll-back.
    virtual void WritePending() {}
    virtual void DropPending() {}
    virtual void InsertRow(TDatabase& database, const std::vector<Variant>& values, const std::vector<bool>& set);
    TDatabase& Database();

private:
    friend class TField;
    friend class TDatabase;
    const Variant& CurrentValue(int index) const;
    void SetCurrentValue(int index, const Variant& value);
    void RequireActive() const;
    void EnsureRows();
    bool FetchRow();
    void MoveTo(std::size_t row);

    TDataSetState state_ = TDataSetState::dsInactive;
    TDatabase* database_ = nullptr;
    std::unique_ptr<TDatabase> ownDatabase_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::unique_ptr<SqlCursor> cursor_;
    bool rowsFetched_ = false;               // every row is in rows_ (or, forward-only, has passed)
    std::vector<std::vector<Variant>> rows_; // forward-only: the current row only
    std::vector<Variant> spare_;             // forward-only: the buffer the next row is fetched into
    std::size_t row_ = 0;                    // index into rows_
    std::size_t passed_ = 0;                 // forward-only: rows moved past
    bool eof_ = true;
    bool bof_ = true;
    std::vector<Variant> insertRow_;
    std::vector<bool> insertSet_;
    int controlsDisabled_ = 0;
};

class TQuery : public TDataSet {
public:
    // The statement as lines; they are sent joined by CR LF.
    TStrings SQL;
    // Sets the statement from a text, split at CR, LF or CR LF.
    void SetSQLText(const std::string& text);
    std::string SQLText() const;
    // Values for the "?" of the statement, in order.
    std::vector<Variant> Params;
    // Forward-only cursor: rows are fetched as the dataset moves and only the current one is kept.
    bool UniDirectional = false;
    // With UniDirectional, outside a transaction: a long read that a backend may stream over a connection of its
    // own (MariaDB and MySQL through ODBC), so that its rows are never held together.
    bool Streamed = false;
    // Named parameters are never scanned for; kept so that callers can state that they want none.
    bool ParamCheck = true;

    TQuery();
    ~TQuery() override;
    // Connects the database and has the statement compiled once: Open runs it compiled with the Params of the time,
    // through Close and new Params, until the statement's text changes or UnPrepare (a connection of the database's
    // own compiles it again). A prepared query is not streamed; ExecSQL and a filtered open compile it anew.
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return !prepared_.empty() && prepared_ == SQLText(); }
    // Runs the statement without a result set.
    void ExecSQL();
    std::int64_t RowsAffected() const { return rowsAffected_; }

protected:
    OpenResult DoOpen(TDatabase& database) override;
    bool ForwardOnly() const override { return UniDirectional; }

private:
    friend class TDatabase;
    // Lets go of the compiled statement; the query stays prepared and compiles it again on its next open.
    void ReleaseCompiled();
    std::string prepared_;
    std::unique_ptr<SqlPrepared> compiled_;
    TDatabase* compiledOn_ = nullptr;
    std::int64_t rowsAffected_ = -1;
};

class TTable : public TDataSet {
public:
    TTable();
    ~TTable() override;
    // A table or view; a name taken from outside is safe here, since it is always quoted as an identifier.
    std::string TableName;

protected:
    OpenResult DoOpen(TDatabase& database) override;
    std::unique_ptr<SqlCursor> OpenRows(TDatabase& database) override;
    void DoClose() override;
    // The insert is compiled once for a set of columns and run for every row that sets the same columns. Inside
    // a transaction rows are held back and written many to a statement, as the transaction's end or the next
    // statement on the database asks, or when a batch is full; a failing batch fails the statement that asked.
    void InsertRow(TDatabase& database, const std::vector<Variant>& values, const std::vector<bool>& set) override;
    void WritePending() override;
    void DropPending() override;

private:
    void WriteRows(TDatabase& database);

    std::unique_ptr<SqlStatement> insert_;       // one row
    std::unique_ptr<SqlStatement> batchInsert_;  // batchRows_ rows
    std::vector<bool> insertColumns_;
    std::string insertTarget_;  // "INSERT INTO t (a, b) VALUES "
    std::string rowMarks_;      // "(?, ?)"
    std::size_t batchRows_ = 1;
    std::vector<Variant> pending_;  // the values of the held-back rows, row after row
    std::size_t pendingRows_ = 0;
};

}  // namespace vek
