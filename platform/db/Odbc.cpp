// The ODBC backend (unixODBC): any data source name or connection string; texts go through the narrow API as the
// bytes they are.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>

#include "platform/db/SqlConnection.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// SQL_NO_DATA does not count as success here, which is what ends the loops over diagnostics and
// results; Check treats it separately.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::string text;
    SQLCHAR state[6];
    SQLCHAR message[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    // Records are numbered from 1 and read until there is none left. A message cut to the buffer
    // comes back as SQL_SUCCESS_WITH_INFO and is still taken.
    for (SQLSMALLINT i = 1;
         Ok(SQLGetDiagRec(handleType, handle, i, state, &native, message, sizeof message, &length)); ++i) {
        if (!text.empty()) text += "; ";
        text += reinterpret_cast<const char*>(message);
    }
    return text.empty() ? "ODBC call failed" : text;
}

// SQL_NO_DATA passes because it is no failure: ODBC 3 returns it for an UPDATE or DELETE that
// touches no row. Callers that need the difference look at rc themselves.
void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) {
    if (!Ok(rc) && rc != SQL_NO_DATA) throw EDatabaseError(Diagnostics(handleType, handle));
}

// One environment serves all connections of the process. It is made on the first call; if that
// throws, the next call tries again.
SQLHENV Environment() {
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            throw EDatabaseError("Cannot allocate the ODBC environment");
        // The version must be set before a connection is allocated from the environment, or the
        // driver manager refuses the allocation.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// Owns one statement handle and frees it exactly once, hence no copies. A failed allocation is
// reported from the connection, since there is no statement yet to ask.
struct StatementHandle {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit StatementHandle(SQLHDBC dbc) { vek::Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc); }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    ~StatementHandle() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    void Check(SQLRETURN rc) const { vek::Check(rc, SQL_HANDLE_STMT, h); }
};

// Buffers of bound parameters; they must stay where they are until the statement has run.
struct ParamBuffer {
    SQLBIGINT integer = 0;
    double real = 0;
    std::string text;
    SQL_TIMESTAMP_STRUCT timestamp{};
    // Read by the driver when the statement runs: SQL_NULL_DATA for a null, the number of bytes
    // for a text.
    SQLLEN indicator = 0;
};

// Binding hands over addresses, and the driver reads the values when the statement is executed. A
// deque grows without moving the elements it has; in a growing vector the buffers bound first
// would move, and short texts with them, as they can lie inside the string object.
void BindParams(const StatementHandle& s, const std::vector<Variant>& params, std::deque<ParamBuffer>& buffers) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Variant& v = params[i];
        ParamBuffer& b = buffers.emplace_back();
        // ODBC counts parameters from 1.
        const auto n = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc;
        switch (v.type()) {
        case Variant::Type::Unassigned:
            b.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &b.indicator);
            break;
        case Variant::Type::Integer:
        case Variant::Type::Boolean:
            b.integer = v.AsInteger();
            rc = SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.integer, 0, nullptr);
            break;
        case Variant::Type::Float:
            b.real = v.AsFloat();
            rc = SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.real, 0, nullptr);
            break;
        case Variant::Type::DateTime: {
            int y, m, d, h, mi, sec, ms;
            DecodeDate(v.AsDateTime(), y, m, d);
            DecodeTime(v.AsDateTime(), h, mi, sec, ms);
            // The fraction counts nanoseconds, so 250 ms becomes 250000000.
            b.timestamp = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
                           static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi),
                           static_cast<SQLUSMALLINT>(sec), static_cast<SQLUINTEGER>(ms) * 1000000u};
            // 23 is the length of "yyyy-mm-dd hh:mm:ss.fff", and 3 the number of its decimals.
            rc = SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                  &b.timestamp, sizeof b.timestamp, nullptr);
            break;
        }
        default:
            b.text = v.AsString();
            b.indicator = static_cast<SQLLEN>(b.text.size());
            // A text of more than 4000 bytes is declared as a long one. An empty text is declared
            // with size 1, because a size of 0 may be refused, while the indicator still gives its
            // true length of 0.
            rc = SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_CHAR,
                                  b.text.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                  b.text.empty() ? 1 : b.text.size(), 0, b.text.data(),
                                  static_cast<SQLLEN>(b.text.size()), &b.indicator);
        }
        s.Check(rc);
    }
}

// Runs the statement: directly without parameters, prepared with them (so that their number is checked).
SQLRETURN Run(const StatementHandle& s, const std::string& sql, const std::vector<Variant>& params,
              std::deque<ParamBuffer>& buffers) {
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    // The result code is returned unchecked, so the caller has to pass it to Check; only the
    // preparing and binding steps throw from here.
    if (params.empty()) return SQLExecDirect(s.h, text, SQL_NTS);
    s.Check(SQLPrepare(s.h, text, SQL_NTS));
    SQLSMALLINT expected = 0;
    // A driver that cannot tell the number of parameters skips this check, and a mismatch then
    // shows when the statement is executed.
    if (Ok(SQLNumParams(s.h, &expected)) && expected != static_cast<SQLSMALLINT>(params.size()))
        throw EDatabaseError("Statement needs " + std::to_string(expected) + " parameters, got " +
                             std::to_string(params.size()));
    BindParams(s, params, buffers);
    return SQLExecute(s.h);
}

// The type chosen here also decides how values are read: BindingOf and GetValue pick their C type
// by it. Types without a case of their own are read as strings.
TFieldType FieldTypeOfSqlType(SQLSMALLINT type) {
    switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
        return TFieldType::ftSmallint;
    case SQL_INTEGER:
        return TFieldType::ftInteger;
    case SQL_BIGINT:
        return TFieldType::ftLargeint;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return TFieldType::ftFloat;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return TFieldType::ftBCD;
    case SQL_BIT:
        return TFieldType::ftBoolean;
    case SQL_TYPE_DATE:
        return TFieldType::ftDate;
    case SQL_TYPE_TIME:
        return TFieldType::ftTime;
    case SQL_TYPE_TIMESTAMP:
        return TFieldType::ftDateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return TFieldType::ftBlob;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return TFieldType::ftMemo;
    default:
        return TFieldType::ftString;
    }
}

// Describes the current result without fetching from it, and also works on a statement that is
// prepared but not yet run. A count of 0 gives an empty list.
std::vector<SqlColumn> DescribeColumns(const StatementHandle& s, SQLSMALLINT count) {
    std::vector<SqlColumn> columns;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength, type, digits, nullable;
        SQLULEN size;
        s.Check(SQLDescribeCol(s.h, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
        // Stays false if the driver does not know the attribute, since the call's result is not
        // checked.
        SQLLEN autoIncrement = SQL_FALSE;
        SQLColAttribute(s.h, i, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoIncrement);
        SqlColumn column;
        column.name = reinterpret_cast<const char*>(name);
        column.type = FieldTypeOfSqlType(type);
        // The size is kept for strings of less than 1048576 characters; BindingOf needs it to work
        // out a buffer. Larger ones keep the default size.
        if (column.type == TFieldType::ftString && size < 1u << 20) column.size = static_cast<int>(size);
        // A column that the server numbers itself is not required although it refuses nulls,
        // because an insert may leave it out.
        column.required = nullable == SQL_NO_NULLS && autoIncrement != SQL_TRUE;
        columns.push_back(column);
    }
    return columns;
}

// Character or binary data of any length, in pieces.
bool GetBytes(const StatementHandle& s, SQLUSMALLINT i, SQLSMALLINT cType, std::string& out) {
    out.clear();
    char buffer[4096];
    // For character data the driver ends every piece with a zero byte, so a piece carries 4095
    // bytes; binary data fills all 4096.
    const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(s.h, i, cType, buffer, sizeof buffer, &length);
        if (rc == SQL_NO_DATA) return true;
        s.Check(rc);
        // The negative marks for null and for an unknown length have to be tested before the
        // length is converted to an unsigned number, where they would look huge.
        if (length == SQL_NULL_DATA) return false;
        const std::size_t room = sizeof buffer - terminator;
        // The driver reports what was left before this call. A text of 10000 bytes reports 10000,
        // 5905 and 1810: two pieces of 4095 bytes are added, then the last 1810.
        const bool more = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) > room;
        out.append(buffer, more ? room : static_cast<std::size_t>(length));
        if (!more) return true;
    }
}

// A column fetched into a buffer of its own by SQLFetch.
struct BoundColumn {
    SQLSMALLINT cType = 0;
    std::vector<char> buffer;
    // Written by the driver on each fetch: SQL_NULL_DATA, or the length of the value in bytes.
    SQLLEN indicator = 0;
};

// The C type and buffer size of a column that can be bound; none for columns of unbounded size.
bool BindingOf(const SqlColumn& column, BoundColumn& bound) {
    switch (column.type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        bound = {SQL_C_SBIGINT, std::vector<char>(sizeof(SQLBIGINT)), 0};
        return true;
    case TFieldType::ftFloat:
        bound = {SQL_C_DOUBLE, std::vector<char>(sizeof(double)), 0};
        return true;
    case TFieldType::ftDateTime:
        bound = {SQL_C_TYPE_TIMESTAMP, std::vector<char>(sizeof(SQL_TIMESTAMP_STRUCT)), 0};
        return true;
    case TFieldType::ftString:
        // The size counts characters; a character takes up to four bytes.
        if (column.size <= 0 || column.size > 4096) return false;
        // A column of 50 characters gets 201 bytes: four for each character and one for the
        // closing zero.
        bound = {SQL_C_CHAR, std::vector<char>(static_cast<std::size_t>(column.size) * 4 + 1), 0};
        return true;
    default:
        return false;
    }
}

Variant TimestampValue(const SQL_TIMESTAMP_STRUCT& v) {
    // A zero date of a server without date checks reads as NULL.
    if (v.year == 0 || v.month == 0 || v.day == 0) return Variant();
    // The fraction is in nanoseconds: 250000000 becomes 250 ms, the reverse of what BindParams
    // does.
    return Variant::FromDateTime(EncodeDate(v.year, v.month, v.day) +
                                 EncodeTime(v.hour, v.minute, v.second, static_cast<int>(v.fraction / 1000000)));
}

// Reads one value of the current row where no buffers are bound. Fetch asks for the columns from
// left to right, an order that many drivers insist on for SQLGetData.
Variant GetValue(const StatementHandle& s, SQLUSMALLINT i, TFieldType type) {
    SQLLEN indicator = 0;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        SQLBIGINT v = 0;
        // The buffer length is 0 because the driver ignores it for C types of fixed size.
        s.Check(SQLGetData(s.h, i, SQL_C_SBIGINT, &v, 0, &indicator));
        return indicator == SQL_NULL_DATA ? Variant() : Variant(static_cast<std::int64_t>(v));
    }
    case TFieldType::ftFloat: {
        double v = 0;
        s.Check(SQLGetData(s.h, i, SQL_C_DOUBLE, &v, 0, &indicator));
        return indicator == SQL_NULL_DATA ? Variant() : Variant(v);
    }
    case TFieldType::ftBoolean: {
        unsigned char v = 0;
        s.Check(SQLGetData(s.h, i, SQL_C_BIT, &v, 0, &indicator));
        return indicator == SQL_NULL_DATA ? Variant() : Variant(v != 0);
    }
    case TFieldType::ftDate: {
        SQL_DATE_STRUCT v{};
        s.Check(SQLGetData(s.h, i, SQL_C_TYPE_DATE, &v, sizeof v, &indicator));
        return indicator == SQL_NULL_DATA ? Variant() : Variant::FromDateTime(EncodeDate(v.year, v.month, v.day));
    }
    case TFieldType::ftTime: {
        SQL_TIME_STRUCT v{};
        s.Check(SQLGetData(s.h, i, SQL_C_TYPE_TIME, &v, sizeof v, &indicator));
        if (indicator == SQL_NULL_DATA) return Variant();
        return Variant::FromDateTime(EncodeTime(v.hour, v.minute, v.second, 0));
    }
    case TFieldType::ftDateTime: {
        SQL_TIMESTAMP_STRUCT v{};
        s.Check(SQLGetData(s.h, i, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator));
        if (indicator == SQL_NULL_DATA) return Variant();
        return TimestampValue(v);
    }
    case TFieldType::ftBCD: {
        std::string text;
        if (!GetBytes(s, i, SQL_C_CHAR, text)) return Variant();
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Only a text that was read to its end becomes a number: "12.50" gives 12.5, anything else
        // stays text, as in the streamed read.
        if (ec != std::errc() || end != text.data() + text.size()) return Variant(text);
        return Variant(v);
    }
    default: {
        std::string text;
        if (!GetBytes(s, i, type == TFieldType::ftBlob ? SQL_C_BINARY : SQL_C_CHAR, text)) return Variant();
        return Variant(text);
    }
    }
}

// The columns of the statement's first result with columns: a procedure may answer with results without columns
// before the one with rows.
std::vector<SqlColumn> ResultColumns(const StatementHandle& s) {
    SQLSMALLINT count = 0;
    // The loop stops at the first result with columns or when there are no more results. In the
    // second case count is 0, the list is empty, and the cursor made from it gives no rows.
    while (Ok(SQLNumResultCols(s.h, &count)) && count == 0 && Ok(SQLMoreResults(s.h))) {
    }
    return DescribeColumns(s, count);
}

// Steps over the results that are left, so that all of a procedure's statements are run through.
// It must come after SQLRowCount, because SQLMoreResults replaces the count with that of the next
// result.
void DrainResults(const StatementHandle& s) {
    while (Ok(SQLMoreResults(s.h))) {
    }
}

// A cursor over a statement handle of its own, or over a prepared statement's, which it leaves closed and unbound
// for the next run.
class OdbcCursor : public SqlCursor {
public:
    // own_ is declared before s_, so it already holds the handle when s_ takes its address;
    // changing the order of the two members would break this.
    OdbcCursor(std::unique_ptr<StatementHandle> s, std::vector<SqlColumn> columns)
        : own_(std::move(s)), s_(own_.get()) {
        columns_ = std::move(columns);
        BindColumns();
    }
    OdbcCursor(StatementHandle& s, std::vector<SqlColumn> columns) : s_(&s) {
        columns_ = std::move(columns);
        BindColumns();
    }
    ~OdbcCursor() override {
        // An owned handle is freed with the cursor, which closes and unbinds it. A borrowed one
        // lives on and would keep the addresses of buffers that are destroyed with this cursor.
        if (own_) return;
        SQLFreeStmt(s_->h, SQL_CLOSE);
        SQLFreeStmt(s_->h, SQL_UNBIND);
    }
    OdbcCursor(const OdbcCursor&) = delete;
    OdbcCursor& operator=(const OdbcCursor&) = delete;
    bool Fetch(std::vector<Variant>& row) override {
        // Without columns there is no open result, and SQLFetch would report an error instead of
        // an end. done_ keeps later calls from fetching past the end.
        if (columns_.empty() || done_) return false;
        const SQLRETURN rc = SQLFetch(s_->h);
        if (rc == SQL_NO_DATA) {
            done_ = true;
            return false;
        }
        s_->Check(rc);
        row.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // No bound buffers means that BindColumns found a column it could not bind, and the
            // values are then requested one by one.
            if (bound_.empty()) {
                row[i] = GetValue(*s_, static_cast<SQLUSMALLINT>(i + 1), columns_[i].type);
            } else {
                BoundValue(bound_[i], row[i]);
            }
        }
        return true;
    }

private:
    // Rows of columns that all have a bounded size are fetched into buffers: one call per row, not per value.
    void BindColumns() {
        // The vector gets its full size at once, because the driver keeps the address of each
        // buffer and indicator; growing it later would move the indicators. All columns are
        // checked before the first is bound, so it is all or none.
        std::vector<BoundColumn> bound(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (!BindingOf(columns_[i], bound[i])) return;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            BoundColumn& b = bound[i];
            if (!Ok(SQLBindCol(s_->h, static_cast<SQLUSMALLINT>(i + 1), b.cType, b.buffer.data(),
                               static_cast<SQLLEN>(b.buffer.size()), &b.indicator))) {
                // The columns bound so far point into a vector that is destroyed on return, so
                // they are unbound before the cursor falls back to GetValue.
                SQLFreeStmt(s_->h, SQL_UNBIND);
                return;
            }
        }
        bound_ = std::move(bound);
    }

    // The bound column's value into value; a text goes into the string value holds already, if any.
    static void BoundValue(const BoundColumn& b, Variant& value) {
        if (b.indicator == SQL_NULL_DATA) {
            value = Variant();
            return;
        }
        const char* data = b.buffer.data();
        switch (b.cType) {
        case SQL_C_SBIGINT: {
            SQLBIGINT v;
            // The buffer is made of plain bytes, so the value is copied out rather than read
            // through a cast pointer.
            std::memcpy(&v, data, sizeof v);
            value = Variant(static_cast<std::int64_t>(v));
            return;
        }
        case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, data, sizeof v);
            value = Variant(v);
            return;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT v;
            std::memcpy(&v, data, sizeof v);
            value = TimestampValue(v);
            return;
        }
        default: {
            const std::size_t room = b.buffer.size() - 1;
            // The driver reports the full length even when it had to cut the text, so a longer
            // value raises an error instead of coming back shortened. The mark for an unknown
            // length is negative and is tested before the conversion.
            if (b.indicator == SQL_NO_TOTAL || static_cast<std::size_t>(b.indicator) > room)
                throw EDatabaseError("A text value is longer than its column's size");
            const auto size = static_cast<std::size_t>(b.indicator);
            if (std::string* text = value.TextIf()) {
                text->assign(data, size);
            } else {
                value = Variant(std::string(data, size));
            }
        }
        }
    }

    std::unique_ptr<StatementHandle> own_;
    StatementHandle* s_;
    std::vector<BoundColumn> bound_;  // moved in whole: the driver keeps the buffers' addresses
    bool done_ = false;
};

// A statement prepared once and run many times on the same handle. Its cursors borrow that handle,
// so they must be destroyed before the statement, and a new run closes the result that an earlier
// cursor was reading.
class OdbcPrepared : public SqlStatement {
public:
    OdbcPrepared(SQLHDBC dbc, const std::string& sql) : s_(dbc) {
        s_.Check(SQLPrepare(s_.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
        // -1 stands for an unknown number of parameters and turns off the check in Run.
        if (!Ok(SQLNumParams(s_.h, &expected_))) expected_ = -1;
    }
    std::int64_t Execute(const std::vector<Variant>& params) override {
        const SQLRETURN rc = Run(params);
        SQLLEN changed = 0;
        // After SQL_NO_DATA no row was touched, and the count stays 0.
        if (rc != SQL_NO_DATA) SQLRowCount(s_.h, &changed);
        DrainResults(s_);
        return changed;
    }
    std::unique_ptr<SqlCursor> Open(const std::vector<Variant>& params) override {
        Run(params);
        return std::make_unique<OdbcCursor>(s_, ResultColumns(s_));
    }

private:
    SQLRETURN Run(const std::vector<Variant>& params) {
        if (expected_ >= 0 && expected_ != static_cast<SQLSMALLINT>(params.size()))
            throw EDatabaseError("Statement needs " + std::to_string(expected_) + " parameters, got " +
                                 std::to_string(params.size()));
        // The handle may still have an open result and the addresses of the previous run's
        // buffers, which are gone by now. Both are cleared before new parameters are bound.
        SQLFreeStmt(s_.h, SQL_CLOSE);
        SQLFreeStmt(s_.h, SQL_RESET_PARAMS);
        // These may end with this call, since the driver reads input parameters while SQLExecute
        // runs.
        std::deque<ParamBuffer> buffers;
        BindParams(s_, params, buffers);
        const SQLRETURN rc = SQLExecute(s_.h);
        s_.Check(rc);
        return rc;
    }

    StatementHandle s_;
    SQLSMALLINT expected_ = -1;
};

// The table names of a server that compares them exactly as written (MySQL and MariaDB with
// lower_case_table_names=0), by their upper-cased form: the system's statements write some names in more than one
// letter case ("Tasks", "tasks"), which such a server would take for two tables. Two tables whose names differ only
// in letter case are left as the statements write them.
class TableNameCase {
public:
    void Add(const std::string& name) {
        auto [it, added] = names_.emplace(UpperCase(name), name);
        // Adding "Tasks" and then "tasks" empties the entry, and it stays empty whatever follows,
        // so Name gives both back as written. The same name added twice changes nothing.
        if (!added && it->second != name) it->second.clear();
    }
    bool Empty() const { return names_.empty(); }

    std::string Name(const std::string& word) const {
        auto it = names_.find(UpperCase(word));
        return it == names_.end() || it->second.empty() ? word : it->second;
    }

    // Every identifier of the statement, bare or quoted, that names a table in another letter case is written as
    // the table is named. Literals, comments and variables ("@name") stay as they are; a column or keyword of the
    // same letters changes case only, which the server does not tell apart.
    std::string Apply(const std::string& sql, const SqlDialect& dialect) const {
        std::string out;
        out.reserve(sql.size());
        const std::size_t n = sql.size();
        std::size_t i = 0;
        // Bytes from 0x80 on count as letters, which keeps the multi-byte characters of a UTF-8
        // name together in one word.
        auto wordChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
        while (i < n) {
            const char c = sql[i];
            const char next = i + 1 < n ? sql[i + 1] : '\0';
            // A double quote starts a literal unless the dialect quotes identifiers with it; this
            // test therefore comes before the one for identifiers.
            if (c == '\'' || (c == '"' && dialect.identifierQuote != '"')) {
                const std::size_t end = EndOfQuoted(sql, i, dialect.backslashEscapes);
                out.append(sql, i, end - i);
                i = end;
            } else if (c == dialect.identifierQuote) {
                const std::size_t end = EndOfQuoted(sql, i, false);
                const std::string inner = sql.substr(i + 1, end - i - 2);
                const bool closed = end - i >= 2 && sql[end - 1] == c;
                // A quoted name that is not closed, or that has a doubled quote inside, is copied
                // unchanged. With a table "Tasks", `tasks` becomes `Tasks`.
                out += closed && inner.find(c) == std::string::npos ? c + Name(inner) + c : sql.substr(i, end - i);
                i = end;
            } else if (c == '#' || (c == '-' && next == '-' && (i + 2 >= n || std::isspace(static_cast<unsigned char>(sql[i + 2]))))) {
                const std::size_t end = std::min(sql.find('\n', i), n);
                out.append(sql, i, end - i);
                i = end;
            } else if (c == '/' && next == '*') {
                // A comment that is not closed reaches to the end of the statement.
                const std::size_t close = sql.find("*/", i + 2);
                const std::size_t end = close == std::string::npos ? n : close + 2;
                out.append(sql, i, end - i);
                i = end;
            } else if (wordChar(static_cast<unsigned char>(c))) {
                std::size_t end = i;
                while (end < n && wordChar(static_cast<unsigned char>(sql[end]))) ++end;
                const std::string word = sql.substr(i, end - i);
                // With a table "Tasks", "from tasks" becomes "from Tasks", while "@tasks" is a
                // variable and is kept. Numbers and keywords pass through Name too and come back
                // unchanged unless a table has the same letters.
                out += i > 0 && sql[i - 1] == '@' ? word : Name(word);
                i = end;
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    // The position after the quoted text that starts at start: the same quote doubled stays inside, and so does a
    // character after a backslash where backslashes escape.
    static std::size_t EndOfQuoted(const std::string& sql, std::size_t start, bool backslashEscapes) {
        const char quote = sql[start];
        // For 'it''s' the doubled quote in the middle is skipped as a pair, and the position
        // returned is 7, just behind the last quote. Without a closing quote it is the end of the
        // text.
        std::size_t i = start + 1;
        while (i < sql.size()) {
            if (backslashEscapes && sql[i] == '\\') {
                i += 2;
            } else if (sql[i] == quote) {
                if (i + 1 < sql.size() && sql[i + 1] == quote) {
                    i += 2;
                } else {
                    return i + 1;
                }
            } else {
                ++i;
            }
        }
        return sql.size();
    }

    std::map<std::string, std::string> names_;  // empty when two tables share the letters
};

// A value of a connection string, braced when it holds characters that would end it.
std::string ConnectionValue(const std::string& value) {
    // The value a;b} becomes {a;b}}}: the inner brace is doubled and the last one closes the
    // value. A value without special characters is returned as it is.
    if (value.find_first_of(";{}= ") == std::string::npos) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

// One connection with the dialect found on it, and on MariaDB and MySQL a second one for streamed
// reads. Cursors and prepared statements use dbc_, which SQLDisconnect takes their handles from,
// so they have to be destroyed before the connection.
class OdbcConnection : public SqlConnection {
public:
    OdbcConnection(const std::string& dsn, const std::string& connectionString, const std::string& user,
                   const std::string& password)
        : dsn_(dsn), connectionString_(connectionString), user_(user), password_(password) {
        Check(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc_), SQL_HANDLE_ENV, Environment());
        // The limit is in seconds and has to be set before connecting.
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
        SQLRETURN rc;
        if (!connectionString.empty()) {
            std::string text = connectionString;
            if (!user.empty()) {
                // The user and password are appended as further entries, so the text before them
                // has to end with a ";".
                if (!text.empty() && text.back() != ';') text += ';';
                text += "UID=" + ConnectionValue(user) + ";PWD=" + ConnectionValue(password);
            }
            SQLCHAR out[1024];
            SQLSMALLINT outLength;
            rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out, sizeof out,
                                  &outLength, SQL_DRIVER_NOPROMPT);
        } else {
            rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>(user.c_str())), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
        }
        if (!Ok(rc)) {
            // The message has to be read before the handle is freed. Both are done here because
            // the destructor does not run for an object whose constructor throws.
            const std::string reason = Diagnostics(SQL_HANDLE_DBC, dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            throw EDatabaseError(reason);
        }
        try {
            // The connection is already usable at this point: ReadDialect runs its queries through
            // Open, and table names are passed unchanged until the list has been read.
            ReadDialect();
        } catch (...) {
            SQLDisconnect(dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            throw;
        }
    }
    ~OdbcConnection() override {
        stream_.reset();
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    const SqlDialect& Dialect() const override { return dialect_; }

    std::unique_ptr<SqlCursor> Open(const std::string& sql, const std::vector<Variant>& params) override {
        auto s = std::make_unique<StatementHandle>(dbc_);
        std::deque<ParamBuffer> buffers;
        s->Check(Run(*s, InTableCase(sql), params, buffers));
        // The columns are read before the handle is moved into the cursor; in one expression the
        // move could come first.
        std::vector<SqlColumn> columns = ResultColumns(*s);
        return std::make_unique<OdbcCursor>(std::move(s), std::move(columns));
    }

    // On MariaDB and MySQL a read outside a transaction streams its rows over a connection of its own.
    std::unique_ptr<SqlCursor> OpenStreamed(const std::string& sql, const std::vector<Variant>& params,
                                               const std::vector<std::string>& variables) override {
        // The second connection would not see the changes of an open transaction, it sends plain
        // text without parameters, and it can serve one cursor at a time. In these cases the
        // ordinary Open does the work.
        if (!dialect_.mysqlFamily || inTransaction_ || !params.empty() || (stream_ && stream_->Busy()))
            return Open(sql, params);
        const std::string text = InTableCase(sql);
        // The columns as the driver describes the prepared statement, so that a streamed value is the one the
        // driver would give.
        std::vector<SqlColumn> columns;
        {
            StatementHandle s(dbc_);
            s.Check(SQLPrepare(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS));
            SQLSMALLINT count = 0;
            s.Check(SQLNumResultCols(s.h, &count));
            // A statement that is described without columns, as a procedure call may be, goes to
            // Open, which looks through its results for one with rows.
            if (count == 0) return Open(sql, params);
            columns = DescribeColumns(s, count);
        }
        // The SQL mode is sent along so that the second session reads quotes and backslashes in
        // the text as this one does.
        std::vector<std::pair<std::string, Variant>> values = {{"SESSION sql_mode", Variant(sqlMode_)}};
        if (!variables.empty()) {
            std::string select;
            // The names "@a" and "@b" make "SELECT @a, @b"; the single row holds their values on
            // this connection, in the same order.
            for (const std::string& name : variables) select += (select.empty() ? "SELECT " : ", ") + name;
            auto cursor = Open(select, {});
            std::vector<Variant> row;
            if (cursor->Fetch(row))
                for (std::size_t i = 0; i < variables.size() && i < row.size(); ++i)
                    values.emplace_back(variables[i], row[i]);
        }
        // The stream is kept for later reads. Its login comes from the same settings as this
        // connection's, and it connects when its Open is called.
        if (!stream_) stream_ = std::make_unique<MariaDbStream>(MariaDbLoginOf(dsn_, connectionString_, user_, password_));
        return stream_->Open(text, std::move(columns), values);
    }

    std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params) override {
        StatementHandle s(dbc_);
        std::deque<ParamBuffer> buffers;
        // The code is kept because SQL_NO_DATA passes the check but means that there is no count
        // to ask for.
        const SQLRETURN rc = Run(s, InTableCase(sql), params, buffers);
        s.Check(rc);
        SQLLEN changed = 0;
        if (rc != SQL_NO_DATA) SQLRowCount(s.h, &changed);
        DrainResults(s);
        return changed;
    }

    std::unique_ptr<SqlStatement> Prepare(const std::string& sql) override {
        return std::make_unique<OdbcPrepared>(dbc_, InTableCase(sql));
    }

    std::vector<SqlColumn> TableColumns(const std::string& table) override {
        StatementHandle s(dbc_);
        std::deque<ParamBuffer> buffers;
        // The condition is never true, so the server describes the columns without sending rows.
        // The name is put into the table's letter case before it is quoted.
        const std::string sql = "SELECT * FROM " + QuoteIdentifier(tableCase_.Name(table), dialect_.identifierQuote) +
                                " WHERE 1=0";
        s.Check(Run(s, sql, {}, buffers));
        SQLSMALLINT count = 0;
        s.Check(SQLNumResultCols(s.h, &count));
        return DescribeColumns(s, count);
    }

    // Gives the next number of a counter: 1 when its row is first made, then 2 and so on. Inside a
    // transaction of the caller it takes part in it, and the caller's commit or rollback decides
    // about the number as well.
    std::int64_t DrawCounter(std::int64_t id) override {
        const bool own = !inTransaction_;
        if (own) Begin();
        try {
            std::int64_t value = 1;
            // The update comes before the read: the changed row stays locked until the transaction
            // ends, so the value read next is the one this call has set. No changed row means that
            // the counter does not exist yet.
            if (Execute("UPDATE Counters SET Counter = Counter + 1 WHERE id = ?", {id}) == 0) {
                Execute("INSERT INTO Counters (id, Counter) VALUES (?, 1)", {id});
            } else {
                // The cursor ends with this block, so its result is closed before the commit.
                auto cursor = Open("SELECT Counter FROM Counters WHERE id = ?", {id});
                std::vector<Variant> row;
                if (cursor->Fetch(row)) value = row[0].AsInteger();
            }
            if (own) Commit();
            return value;
        } catch (...) {
            if (own) Rollback();
            throw;
        }
    }

    void Begin() override {
        // ODBC has no call to begin a transaction; with autocommit off, the next statement starts
        // one. The flag is set after the call has succeeded.
        Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, dbc_);
        inTransaction_ = true;
    }
    void Commit() override { End(SQL_COMMIT); }
    void Rollback() override { End(SQL_ROLLBACK); }

private:
    std::string InTableCase(const std::string& sql) const {
        return tableCase_.Empty() ? sql : tableCase_.Apply(sql, dialect_);
    }

    void End(SQLSMALLINT how) {
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
        // The diagnostics are read at once, since the next call on the connection replaces them.
        // Autocommit is turned on again and the flag cleared even after a failure, and the
        // exception comes last.
        const std::string reason = Ok(rc) ? "" : Diagnostics(SQL_HANDLE_DBC, dbc_);
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        inTransaction_ = false;
        if (!reason.empty()) throw EDatabaseError(reason);
    }

    void ReadDialect() {
        char text[64] = "";
        SQLSMALLINT length = 0;
        // A blank is the driver's answer for a source that does not support quoted identifiers;
        // the dialect then keeps its default quote.
        if (Ok(SQLGetInfo(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length)) && text[0] != ' ' &&
            text[0] != '\0')
            dialect_.identifierQuote = text[0];
        // Cleared so that a failed call for the name leaves an empty text and not the quote
        // character.
        text[0] = '\0';
        SQLGetInfo(dbc_, SQL_DBMS_NAME, text, sizeof text, &length);
        const std::string dbms = UpperCase(text);
        dialect_.mysqlFamily = dbms.find("MYSQL") != std::string::npos || dbms.find("MARIADB") != std::string::npos;
        dialect_.nativeSet = true;
        dialect_.sessionVariables = dialect_.mysqlFamily;
        if (dialect_.mysqlFamily) {
            // The session's SQL mode decides how literals and quoted names read (the alias may set it at connect).
            auto cursor = Open("SELECT @@SESSION.sql_mode", {});
            std::vector<Variant> row;
            sqlMode_ = cursor->Fetch(row) ? row[0].AsString() : "";
            const std::string mode = UpperCase(sqlMode_);
            dialect_.backslashEscapes = mode.find("NO_BACKSLASH_ESCAPES") == std::string::npos;
            // This overrides the driver's answer, because under ANSI_QUOTES a double quote
            // encloses a name and otherwise a literal. Both settings are needed before
            // ReadTableNames, as Apply relies on them once there are names.
            dialect_.identifierQuote = mode.find("ANSI_QUOTES") == std::string::npos ? '`' : '"';
            ReadTableNames();
        }
    }

    // Only a server that compares table names exactly needs them; the list is read anew with every connection.
    void ReadTableNames() {
        auto exact = Open("SELECT @@lower_case_table_names", {});
        std::vector<Variant> row;
        // With any other setting the list stays empty, and InTableCase returns the statements
        // unchanged.
        if (!exact->Fetch(row) || row[0].AsInteger() != 0) return;
        auto tables = Open("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()", {});
        while (tables->Fetch(row)) tableCase_.Add(row[0].AsString());
    }

    // Kept after connecting because the streamed reads log in with them later.
    std::string dsn_, connectionString_, user_, password_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    // The mode as it was read at connect; it is passed on to the stream's session with each
    // streamed read.
    std::string sqlMode_;
    std::unique_ptr<MariaDbStream> stream_;  // made on the first streamed read
    SqlDialect dialect_;
    TableNameCase tableCase_;
    // Set by Begin and cleared by End; it keeps reads off the stream and tells DrawCounter whether
    // it needs a transaction of its own.
    bool inTransaction_ = false;
};

}  // namespace

// A connection string that is not empty takes precedence over the data source name. A failed
// connection throws EDatabaseError, so the result is never null.
std::unique_ptr<SqlConnection> ConnectOdbc(const std::string& dsn, const std::string& connectionString,
                                           const std::string& user, const std::string& password) {
    return std::make_unique<OdbcConnection>(dsn, connectionString, user, password);
}

}  // namespace vek
