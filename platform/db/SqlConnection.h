// Inside the database engine: the backend interface (one connection, its cursors) and the session that puts the
// SQL Anywhere emulation in front of it. Users of the engine include Database.h and DataSet.h instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/text/Variant.h"

namespace vek {

class SqlCursor {
public:
    virtual ~SqlCursor() = default;
    const std::vector<SqlColumn>& Columns() const { return columns_; }
    // The next row into row (one value per column, NULL unassigned); false past the last row.
    virtual bool Fetch(std::vector<Variant>& row) = 0;

protected:
    std::vector<SqlColumn> columns_;
};

// A statement compiled once and run many times with new parameter values.
class SqlStatement {
public:
    virtual ~SqlStatement() = default;
    // Runs the statement with these values for its "?"; the rows it changed.
    virtual std::int64_t Execute(const std::vector<Variant>& params) = 0;
    // Runs it as a statement that may return rows. The cursor must go before the statement runs again or goes.
    virtual std::unique_ptr<SqlCursor> Open(const std::vector<Variant>& params) = 0;
};

// The statement that a query keeps compiled, with the backend's text it was compiled from: a text that the
// emulation rewrites differently (a variable declared since) is compiled anew.
struct SqlPrepared {
    std::string text;
    std::unique_ptr<SqlStatement> statement;
};

struct SqlDialect {
    char identifierQuote = '"';
    bool backslashEscapes = false;  // a backslash escapes the next character inside a string literal
    bool nativeSet = false;         // "set name = ..." of an unknown name is the server's own statement
    bool mysqlFamily = false;       // MySQL and MariaDB: "INSERT INTO t () VALUES ()" for a row of defaults
    bool sessionVariables = false;  // the server keeps "@name" variables per session (MySQL, MariaDB)
    bool datesAsText = false;       // dates are kept as ISO texts, so a stored date's form is its column's (SQLite)
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual const SqlDialect& Dialect() const = 0;
    // One statement that may return rows; a statement without a result set gives a cursor without columns.
    virtual std::unique_ptr<SqlCursor> Open(const std::string& sql, const std::vector<Variant>& params) = 0;
    // The same for a long forward-only read: a backend may stream its rows instead of holding the result.
    // variables names the session variables ("@name") that the statement may read.
    virtual std::unique_ptr<SqlCursor> OpenStreamed(const std::string& sql, const std::vector<Variant>& params,
                                                       const std::vector<std::string>& variables) {
        (void)variables;
        return Open(sql, params);
    }
    // Every statement of the text; the rows changed by the last one.
    virtual std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params) = 0;
    // One statement compiled for repeated runs. It must go before the connection does.
    virtual std::unique_ptr<SqlStatement> Prepare(const std::string& sql) = 0;
    // The columns of a table in their order, with their Required flags; raises when there is no such table.
    virtual std::vector<SqlColumn> TableColumns(const std::string& table) = 0;
    // Counter id of table Counters advanced by one and its new value; a missing counter starts at 1.
    virtual std::int64_t DrawCounter(std::int64_t id) = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// Which SQL Anywhere constructs the engine emulates for a connection.
struct SqlEmulation {
    bool first = false;      // "select first ..."
    // create VARIABLE, set, VAREXISTS, reading a variable by name. On a server with session variables they are
    // the server's "@name", so that its own functions and statements see them; the session only keeps which
    // names were declared (or asked for), so that a bare name is read as the variable.
    bool variables = false;
    bool counter = false;    // GetCounter(n)
    bool call = false;       // CALL name(args) as SELECT name(args)
    static SqlEmulation All() { return {true, true, true, true}; }
    // "1", "yes", "all", or a list of first, variables, counter, call separated by "," or ";".
    static SqlEmulation Parse(const std::string& text);
};

// An alias as the aliases file defines it: a section [alias] with Driver=SQLITE and Path= (and Extensions=,
// separated by ";"), or Driver=ODBC with DSN= or ConnectionString= (and Emulate=). Paths are relative to the
// file's folder. An alias that the file does not define is an ODBC data source name.
struct AliasDefinition {
    bool odbc = true;
    std::string path;
    std::vector<std::string> extensions;
    std::string dsn;
    std::string connectionString;
    SqlEmulation emulation;
};
// Raises EDatabaseError for a section without a path or with another driver.
AliasDefinition ReadAliasDefinition(const std::string& aliasesFile, const std::string& alias);

// The connection variables of one connection, by name without regard to case.
class ConnectionVariables {
public:
    bool Exists(const std::string& name) const;
    void Create(const std::string& name, const std::string& type);  // raises when it exists
    void Set(const std::string& name, const Variant& value);        // converted to the declared type
    void Assign(const std::string& name, const Variant& value);     // creates the variable when missing
    Variant Get(const std::string& name) const;
    std::string Type(const std::string& name) const;  // as declared; empty when unknown
    std::vector<std::string> Names() const;            // upper-cased

private:
    struct Variable {
        std::string type;
        Variant value;
    };
    std::map<std::string, Variable> variables_;
};

class SqlSession {
public:
    explicit SqlSession(SqlEmulation emulation) : emulation_(emulation) {}
    void Attach(std::unique_ptr<SqlConnection> connection) { connection_ = std::move(connection); }
    SqlConnection& Connection() { return *connection_; }
    ConnectionVariables& Variables() { return variables_; }

    // With kept, the statement runs compiled (never streamed), and kept holds it for the next open of the same
    // statement.
    std::unique_ptr<SqlCursor> Open(const std::string& sql, const std::vector<Variant>& params,
                                    bool streamed = false, SqlPrepared* kept = nullptr);
    std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params);

    // The statement as the backend gets it, with the emulated constructs replaced; true when the session has
    // carried it out itself (create VARIABLE, set).
    bool Rewrite(const std::string& sql, const std::vector<Variant>& params, std::string& out,
                 std::vector<Variant>& outParams);

private:
    friend class SqlRewriter;
    Variant Evaluate(const std::string& expression, const std::vector<Variant>& params);
    bool ServerVariables() const { return emulation_.variables && connection_->Dialect().sessionVariables; }
    // The server's name of a connection variable.
    std::string ServerVariable(const std::string& name) const;
    // A name that the statements read as a connection variable.
    bool IsVariable(const std::string& name) const;

    SqlEmulation emulation_;
    ConnectionVariables variables_;
    std::set<std::string> probed_;  // names asked for with VAREXISTS on a server, upper-cased
    std::unique_ptr<SqlConnection> connection_;
};

// The backends.
std::unique_ptr<SqlConnection> ConnectSqlite(const std::string& path, const std::vector<std::string>& extensions,
                                             ConnectionVariables& variables);
std::unique_ptr<SqlConnection> ConnectOdbc(const std::string& dsn, const std::string& connectionString,
                                           const std::string& user, const std::string& password);

// A MariaDB or MySQL server reached by its own client library, for reads that stream their rows
// (MariaDbStream.cpp): the ODBC driver of Debian 12 holds a whole result in memory.
struct MariaDbLogin {
    std::string host, socket, database, user, password, charset;
    unsigned port = 0;
};
// The login of an ODBC data source name or connection string (SERVER, PORT, SOCKET, DATABASE, UID, PWD, CHARSET
// and their other spellings); user and password, when given, take the place of the ones it names.
MariaDbLogin MariaDbLoginOf(const std::string& dsn, const std::string& connectionString, const std::string& user,
                            const std::string& password);
class MariaDbStream {
public:
    explicit MariaDbStream(MariaDbLogin login) : login_(std::move(login)) {}
    ~MariaDbStream();
    MariaDbStream(const MariaDbStream&) = delete;
    MariaDbStream& operator=(const MariaDbStream&) = delete;
    // Runs the statement on the stream's connection (made on first use, after a set of the session variables
    // given as "@name" and their values) and reads its rows one at a time as the columns describe them. One
    // cursor at a time; the cursor must go before the stream does.
    std::unique_ptr<SqlCursor> Open(const std::string& sql, std::vector<SqlColumn> columns,
                                    const std::vector<std::pair<std::string, Variant>>& variables);
    bool Busy() const { return busy_; }

private:
    friend class MariaDbStreamCursor;
    void Connect();
    void Disconnect();
    std::string Literal(const Variant& value);
    MariaDbLogin login_;
    struct st_mysql* mysql_ = nullptr;
    bool busy_ = false;
};

// Values as text for backends that keep dates as text: "YYYY-MM-DD hh:nn:ss[.zzz]", "YYYY-MM-DD", "hh:nn:ss".
std::string IsoDateTimeText(double dateTime, TFieldType type);
// Reads ISO texts and the system's own "DD.MM.YYYY[ hh:nn[:ss[.zzz]]]"; false when the text is neither.
bool ParseDateTimeText(const std::string& text, double& dateTime);
// The field type of a declared column type ("VARCHAR(64)", "INTEGER", "DATETIME", ...); size for strings.
TFieldType FieldTypeOfDeclaration(const std::string& declaration, int& size);
// A name as a quoted identifier ("a.b" quotes both parts), inner quote characters doubled.
std::string QuoteIdentifier(const std::string& name, char quote);
// A text as a string literal: inner single quotes doubled, and backslashes too where they escape.
std::string QuoteLiteral(const std::string& text, bool backslashEscapes);
// A value brought to the kind of its field: numbers to integers or floats, date texts to date-times.
Variant ValueForField(Variant value, TFieldType type);

}  // namespace vek
