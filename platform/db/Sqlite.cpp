// The SQLite backend: one file per database, dates kept as ISO texts, functions and procedures of object databases
// from loadable extensions.
#include <sqlite3.h>
#include <sys/vfs.h>

#include <cctype>
#include <climits>

#include "platform/db/SqlConnection.h"
#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// Frees the statement when a scope is left by an exception as well. Copying is barred because two
// owners would finalize the same statement twice; a null stmt is fine, since sqlite3_finalize
// ignores it.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

// The message belongs to the connection and the next SQLite call on it may replace it, so call
// this straight after the call that failed, before any reset or finalize.
[[noreturn]] void Fail(sqlite3* db) { throw EDatabaseError(sqlite3_errmsg(db)); }

// Puts one value at a parameter position, which SQLite counts from 1. The statement must be fresh
// or reset, since SQLite refuses to bind while it is running.
void Bind(sqlite3* db, sqlite3_stmt* stmt, int index, const Variant& value) {
    int rc;
    switch (value.type()) {
    case Variant::Type::Unassigned:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case Variant::Type::Integer:
    case Variant::Type::Boolean:
        rc = sqlite3_bind_int64(stmt, index, value.AsInteger());
        break;
    case Variant::Type::Float:
        rc = sqlite3_bind_double(stmt, index, value.AsFloat());
        break;
    case Variant::Type::DateTime: {
        // A value without a date part is a time of day, one at midnight a date.
        const double dt = value.AsDateTime();
        // The cast cuts off the fraction, so only whole numbers equal their cast: 0.75 is a time,
        // 45000.0 a date and 45000.25 both. Zero counts as a time, because the first test wins. A
        // negative such as -1.25 fails both tests and is written with date and time.
        const TFieldType kind = dt >= 0 && dt < 1              ? TFieldType::ftTime
                                : dt == static_cast<double>(static_cast<long long>(dt)) ? TFieldType::ftDate
                                                                                        : TFieldType::ftDateTime;
        // The temporary string dies at the end of this statement, so SQLITE_TRANSIENT has SQLite
        // take its own copy; SQLITE_STATIC would leave it a dangling pointer.
        rc = sqlite3_bind_text(stmt, index, IsoDateTimeText(dt, kind).c_str(), -1, SQLITE_TRANSIENT);
        break;
    }
    default: {
        // The length is passed along, so a zero byte inside the text does not end it.
        const std::string text = value.AsString();
        rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    }
    if (rc != SQLITE_OK) Fail(db);
}

// Binds the statement's parameters from params, starting at next.
void BindAll(sqlite3* db, sqlite3_stmt* stmt, const std::vector<Variant>& params, std::size_t& next) {
    // The shared position lets a script spend one list across its statements: with two parameters
    // in the first and one in the second, the first takes params[0] and params[1], the second
    // params[2]. Callers compare next with the list's size afterwards to find values left over.
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        if (next >= params.size())
            throw EDatabaseError("Statement needs " + std::to_string(count) + " parameters, got fewer");
        Bind(db, stmt, i, params[next++]);
    }
}

// Goes by the storage class of this one value, not by the column's declaration, as SQLite may hold
// different classes in one column.
Variant ColumnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return Variant(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
        return Variant();
    default: {
        // Texts and blobs both arrive here as raw bytes. An empty blob gives a null pointer with
        // length 0, which std::string must not be handed, hence the empty literal.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        return Variant(std::string(data ? data : "", sqlite3_column_bytes(stmt, i)));
    }
    }
}

// A cursor over a statement of its own (finalized at its end), or over a prepared statement that it only resets.
class SqliteCursor : public SqlCursor {
public:
    // Runs the statement to its first row at once. That has to come before the column loop,
    // because TypeOfFirstValue reads the current row. It also means that a statement which changes
    // data has begun its work before anyone calls Fetch.
    SqliteCursor(sqlite3* db, sqlite3_stmt* stmt, bool owned = true) : db_(db), stmt_(stmt), owned_(owned) {
        const int count = sqlite3_column_count(stmt);
        try {
            Step();
        } catch (...) {
            // No destructor runs for a cursor that was never made: the statement would keep the connection open.
            Release();
            throw;
        }
        for (int i = 0; i < count; ++i) {
            SqlColumn column;
            column.name = sqlite3_column_name(stmt, i);
            const char* declared = sqlite3_column_decltype(stmt, i);
            column.type = FieldTypeOfDeclaration(declared ? declared : "", column.size);
            // A declaration that gives no known type falls back on the data: COUNT(*) has none, so
            // a first value of 12 makes the column ftInteger.
            if (column.type == TFieldType::ftUnknown) column.type = TypeOfFirstValue(i);
            columns_.push_back(column);
        }
    }
    ~SqliteCursor() override { Release(); }

    // Works one row ahead: the statement already stands on the row to deliver, so this copies it
    // out and then steps to the next. The copying must come first, since a step invalidates the
    // column pointers. Passing the same row vector each time lets its strings be reused.
    bool Fetch(std::vector<Variant>& row) override {
        if (!hasRow_) return false;
        row.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const int c = static_cast<int>(i);
            // Asked anew for every row, before any read that converts the value; after a
            // conversion SQLite no longer promises a meaningful answer.
            const int kind = sqlite3_column_type(stmt_, c);
            // Values that their column's type takes as they are go straight into the row.
            if (kind == SQLITE_INTEGER && IsIntegerType(columns_[i].type)) {
                row[i] = Variant(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, c)));
                continue;
            }
            if (kind == SQLITE_FLOAT && IsFloatType(columns_[i].type)) {
                row[i] = Variant(sqlite3_column_double(stmt_, c));
                continue;
            }
            // A text into a text that the row buffer holds already keeps that string's storage.
            std::string* text = row[i].TextIf();
            if (text && kind == SQLITE_TEXT && !IsDateTimeType(columns_[i].type)) {
                // The text call comes before the byte count, because it may convert the value and
                // so change its length.
                const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
                text->assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
                continue;
            }
            // Everything else takes the general way: NULLs, blobs, date texts, and values whose
            // storage class differs from the column's type, such as an integer in a float column.
            row[i] = ValueForField(ColumnValue(stmt_, c), columns_[i].type);
        }
        Step();
        return true;
    }

private:
    void Release() {
        if (owned_) {
            sqlite3_finalize(stmt_);
        } else {
            // The reset ends the read and lets go of its locks, while the statement stays compiled
            // for its owner. The owner must therefore outlive this cursor.
            sqlite3_reset(stmt_);
        }
    }
    void Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_);
        hasRow_ = rc == SQLITE_ROW;
    }
    // An expression has no declared type: its first value tells.
    TFieldType TypeOfFirstValue(int i) const {
        // With no row there is nothing to judge by, so the column counts as text; a NULL in the
        // first row ends the same way through the default case.
        if (!hasRow_) return TFieldType::ftString;
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: {
            const sqlite3_int64 v = sqlite3_column_int64(stmt_, i);
            // INT_MAX is 2147483647, so a first value of 2147483647 gives ftInteger and 2147483648
            // gives ftLargeint.
            return v >= INT_MIN && v <= INT_MAX ? TFieldType::ftInteger : TFieldType::ftLargeint;
        }
        case SQLITE_FLOAT:
            return TFieldType::ftFloat;
        case SQLITE_BLOB:
            return TFieldType::ftBlob;
        default:
            return TFieldType::ftString;
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool owned_;
    // True while the statement stands on a row that Fetch has not delivered yet.
    bool hasRow_ = false;
};

Variant ArgumentValue(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return Variant(static_cast<std::int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return Variant(sqlite3_value_double(v));
    case SQLITE_NULL:
        return Variant();
    default: {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
        return Variant(std::string(data ? data : "", sqlite3_value_bytes(v)));
    }
    }
}

// SQL NULL becomes an empty text, as std::string cannot be built from a null pointer.
std::string ArgumentText(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? text : "";
}

// vek_set_variable(name, value): lets the functions of an extension fill a connection variable.
void SetVariableFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* variables = static_cast<ConnectionVariables*>(sqlite3_user_data(context));
    // SQLite calls this from C code, which an exception must not pass through; the message becomes
    // the error of the running SQL statement instead.
    try {
        variables->Assign(ArgumentText(argv[0]), ArgumentValue(argv[1]));
        sqlite3_result_null(context);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

// vek_get_variable(name): a connection variable's value, NULL when it does not exist.
void GetVariableFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* variables = static_cast<ConnectionVariables*>(sqlite3_user_data(context));
    const Variant value = variables->Get(ArgumentText(argv[0]));
    switch (value.type()) {
    case Variant::Type::Unassigned:
        sqlite3_result_null(context);
        break;
    case Variant::Type::Integer:
    case Variant::Type::Boolean:
        sqlite3_result_int64(context, value.AsInteger());
        break;
    case Variant::Type::Float:
        sqlite3_result_double(context, value.AsFloat());
        break;
    default: {
        // Dates leave as text like those that Bind writes, but with ftDateTime whatever the value,
        // where Bind picks the kind from it.
        const std::string text = value.type() == Variant::Type::DateTime
                                     ? IsoDateTimeText(value.AsDateTime(), TFieldType::ftDateTime)
                                     : value.AsString();
        sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    }
}

// Compiles once and runs many times. Execute and Open share the one statement and each begins by
// resetting it, so a cursor from Open must be gone before either is called again: a new run would
// pull the rows from under it, and its late destructor would reset the new run.
class SqlitePrepared : public SqlStatement {
public:
    SqlitePrepared(sqlite3* db, const std::string& sql) : db_(db) {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s_.stmt, &tail) != SQLITE_OK) Fail(db_);
        // Blank text or a mere comment compiles without error but yields no statement.
        if (!s_.stmt) throw EDatabaseError("No statement to prepare");
        while (tail && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
        if (tail && *tail && *tail != ';') throw EDatabaseError("Only one statement can be prepared at a time");
    }
    std::int64_t Execute(const std::vector<Variant>& params) override {
        BindParams(params);
        int rc;
        // Rows, as from a RETURNING clause, are stepped over; the statement is complete only at
        // SQLITE_DONE.
        while ((rc = sqlite3_step(s_.stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            // Copied before the reset, which is itself a call on the connection and may touch the
            // message.
            const std::string reason = sqlite3_errmsg(db_);
            sqlite3_reset(s_.stmt);
            throw EDatabaseError(reason);
        }
        return sqlite3_changes(db_);
    }
    std::unique_ptr<SqlCursor> Open(const std::vector<Variant>& params) override {
        BindParams(params);
        return std::make_unique<SqliteCursor>(db_, s_.stmt, false);
    }

private:
    void BindParams(const std::vector<Variant>& params) {
        // The reset must come first: binding to a statement that has been stepped and not reset
        // fails with SQLITE_MISUSE. It leaves the old values bound, which the next call clears.
        sqlite3_reset(s_.stmt);
        sqlite3_clear_bindings(s_.stmt);
        std::size_t next = 0;
        BindAll(db_, s_.stmt, params, next);
        if (next != params.size()) throw EDatabaseError("Statement has fewer parameters than values given");
    }

    sqlite3* db_;
    Statement s_;
};

// File systems whose files other machines reach as well: the memory that connections of a write-ahead log share
// is not shared with those.
bool OnNetworkFileSystem(const std::string& file) {
    struct statfs fs {};
    // When the file system cannot be determined, the file is treated as local.
    if (::statfs(file.c_str(), &fs) != 0) return false;
    // Where f_type is a signed 32-bit number, a value such as 0xFF534D42 is negative; the cast
    // lets it match its label.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x564C:      // NCP
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
        return true;
    default:
        return false;
    }
}

// In a write-ahead log one connection reads while another writes and commits, so that an open export result
// never makes a counter draw or a status write on another connection to the file wait. A file system that
// cannot share the log's memory keeps the rollback journal, and so does a file that refuses the log (its
// answer then names the old mode).
void UseWriteAheadLog(sqlite3* db, const std::string& file) {
    if (!OnNetworkFileSystem(file)) sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

// Owns the connection handle. Cursors and prepared statements made here use the same handle, and
// with it the same transaction and last error message.
class SqliteConnection : public SqlConnection {
public:
    // An exception leaves no object whose destructor could run, so the failure paths for the file
    // and the extensions close the handle themselves. The variables are registered by address and
    // must live as long as SQL can run on this connection.
    SqliteConnection(const std::string& path, const std::vector<std::string>& extensions,
                     ConnectionVariables& variables) {
        // Matches Bind, which stores dates as ISO texts.
        dialect_.datesAsText = true;
        const std::string file = MapPath(path);
        // A connection is used by the main thread only (Database.h), so it needs no lock of its own per call.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // SQLite hands back a handle even for most failed opens, since it carries the message;
            // it is null only when memory ran out. The message is copied before the close frees
            // it. Without SQLITE_OPEN_CREATE a missing file ends up here and is not created.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw EDatabaseError("Cannot open SQLite database \"" + file + "\": " + reason);
        }
        // Waits up to 5 seconds for a lock before reporting a busy database. Set before the
        // journal mode is changed, so that this may wait as well.
        sqlite3_busy_timeout(db_, 5000);
        UseWriteAheadLog(db_, file);
        sqlite3_create_function(db_, "vek_set_variable", 2, SQLITE_UTF8, &variables, SetVariableFunction, nullptr,
                                nullptr);
        sqlite3_create_function(db_, "vek_get_variable", 1, SQLITE_UTF8, &variables, GetVariableFunction, nullptr,
                                nullptr);
        if (!extensions.empty()) {
            // This switch opens the C interface only; the SQL function load_extension() stays off.
            // It is closed again once the list is loaded.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
            for (const std::string& extension : extensions) {
                char* error = nullptr;
                if (sqlite3_load_extension(db_, MapPath(extension).c_str(), nullptr, &error) != SQLITE_OK) {
                    const std::string reason = error ? error : sqlite3_errmsg(db_);
                    sqlite3_free(error);
                    sqlite3_close(db_);
                    throw EDatabaseError("Cannot load SQLite extension \"" + extension + "\": " + reason);
                }
            }
            sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        }
    }
    // With statements still alive, sqlite3_close_v2 postpones the real close until the last is
    // finalized, so a cursor that outlives this object does not hold a freed handle.
    ~SqliteConnection() override { sqlite3_close_v2(db_); }

    const SqlDialect& Dialect() const override { return dialect_; }

    std::unique_ptr<SqlCursor> Open(const std::string& sql, const std::vector<Variant>& params) override {
        const char* tail = sql.c_str();
        sqlite3_stmt* stmt = nullptr;
        // Leading comments and stray semicolons compile to no statement but move tail forward, so
        // the loop goes on to the first real one.
        while (!stmt && *tail) {
            if (sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail) != SQLITE_OK) Fail(db_);
        }
        if (!stmt) throw EDatabaseError("No statement to open");
        Statement guard;
        guard.stmt = stmt;
        Statement rest;
        // The remainder is compiled, not searched for characters: a trailing comment or blank
        // yields no statement and passes.
        if (*tail && (sqlite3_prepare_v2(db_, tail, -1, &rest.stmt, nullptr) != SQLITE_OK || rest.stmt))
            throw EDatabaseError("Only one statement can be opened at a time");
        std::size_t next = 0;
        BindAll(db_, stmt, params, next);
        if (next != params.size()) throw EDatabaseError("Statement has fewer parameters than values given");
        // From here the cursor owns the statement, even if its constructor throws, as it then
        // releases it itself. A guard still holding it would finalize it a second time.
        guard.stmt = nullptr;
        return std::make_unique<SqliteCursor>(db_, stmt);
    }

    // Runs a script one statement after another. Each is compiled only after the one before it has
    // run, so a script can create a table and then fill it. Without a transaction around it,
    // statements that ran before a failure stay in effect.
    std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params) override {
        const char* tail = sql.c_str();
        std::size_t next = 0;
        std::int64_t changed = 0;
        while (*tail) {
            Statement s;
            if (sqlite3_prepare_v2(db_, tail, -1, &s.stmt, &tail) != SQLITE_OK) Fail(db_);
            if (!s.stmt) continue;
            BindAll(db_, s.stmt, params, next);
            int rc;
            while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) Fail(db_);
            // Overwritten by each statement and not added up: after updates of 3 and then 2 rows
            // the result is 2.
            changed = sqlite3_changes(db_);
        }
        if (next != params.size()) throw EDatabaseError("Statement has fewer parameters than values given");
        return changed;
    }

    std::unique_ptr<SqlStatement> Prepare(const std::string& sql) override {
        return std::make_unique<SqlitePrepared>(db_, sql);
    }

    std::vector<SqlColumn> TableColumns(const std::string& table) override {
        const std::size_t dot = table.find('.');
        const bool qualified = dot != std::string::npos;
        auto cursor = Open(qualified ? "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?, ?)"
                                     : "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                           qualified ? std::vector<Variant>{table.substr(dot + 1), table.substr(0, dot)}
                                     : std::vector<Variant>{table});
        std::vector<SqlColumn> columns;
        std::vector<Variant> row;
        bool untyped = false;
        while (cursor->Fetch(row)) {
            SqlColumn column;
            column.name = row[0].AsString();
            const std::string declared = row[1].AsString();
            column.type = FieldTypeOfDeclaration(declared, column.size);
            untyped = untyped || column.type == TFieldType::ftUnknown;
            const bool rowid = row[4].AsInteger() > 0 && UpperCase(declared) == "INTEGER";
            // Required means that an insert must supply a value: "qty INTEGER NOT NULL" is
            // required, but not with DEFAULT 0, nor as an INTEGER PRIMARY KEY, which SQLite
            // numbers itself.
            column.required = row[2].AsInteger() != 0 && row[3].IsUnassigned() && !rowid;
            columns.push_back(column);
        }
        if (columns.empty()) throw EDatabaseError("no such table: " + table);
        if (untyped) {
            // Expression columns of a view declare no type: the first row tells, as it does for a query.
            auto first = Open("SELECT * FROM " + QuoteIdentifier(table, '"') + " LIMIT 1", {});
            for (std::size_t i = 0; i < columns.size() && i < first->Columns().size(); ++i) {
                // No Fetch is needed, as the cursor settles its column types when it is made. An
                // empty view gives ftString for these columns.
                if (columns[i].type == TFieldType::ftUnknown) columns[i].type = first->Columns()[i].type;
            }
        }
        return columns;
    }

    // Raises and reads the counter in one statement, so no other connection can draw the same
    // number in between. With Counter at 7 the caller gets 8; an id without a row gets one that
    // starts at 1.
    std::int64_t DrawCounter(std::int64_t id) override {
        auto cursor = Open("UPDATE Counters SET Counter = Counter + 1 WHERE id = ? RETURNING Counter", {id});
        std::vector<Variant> row;
        // Fetch has already stepped past the only row, so the update is complete before the number
        // is returned.
        if (cursor->Fetch(row)) return row[0].AsInteger();
        // Ends the update's statement before the insert starts.
        cursor.reset();
        Execute("INSERT INTO Counters (id, Counter) VALUES (?, 1)", {id});
        return 1;
    }

    // A plain BEGIN takes no lock until the first read or write. SQLite does not nest
    // transactions, so a second Begin before Commit or Rollback raises.
    void Begin() override { Execute("BEGIN", {}); }
    void Commit() override { Execute("COMMIT", {}); }
    void Rollback() override { Execute("ROLLBACK", {}); }

private:
    sqlite3* db_ = nullptr;
    SqlDialect dialect_;
};

}  // namespace

// Raises EDatabaseError when the file cannot be opened or an extension cannot be loaded. The
// caller keeps ownership of variables and must let it outlive the connection.
std::unique_ptr<SqlConnection> ConnectSqlite(const std::string& path, const std::vector<std::string>& extensions,
                                             ConnectionVariables& variables) {
    return std::make_unique<SqliteConnection>(path, extensions, variables);
}

}  // namespace vek
