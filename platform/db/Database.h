// The database engine: connections named by alias, datasets over them, and the SQL Anywhere constructs that the
// system's statements rely on.
//
// Connection (TDatabase). Closed -> open through Open, which resolves the alias (aliases file, else an ODBC data
// source of that name) and logs in with the "User name=" and "Password=" parameters; open -> closed through
// Close, which first closes every dataset on the database and rolls back an open transaction. A database is
// known process-wide by its database name from SetDatabaseName until it is destroyed; datasets name it and open
// it on demand. Connection variables of the emulation live as long as one connection: Close forgets them.
//
// Transaction. None -> active through StartTransaction (one at a time); active -> none through Commit or Rollback.
// Without a transaction every statement commits on its own.
//
// Dataset position (TDataSet, DataSet.h). Inactive -> browse through Open, on the first row, or at Eof when the
// result has no row; Next moves forward and sets Eof past the last row, which stays the current one; First and Last
// move to the ends (Last sets Eof). A forward-only query keeps only its current row: First after a move, Last's way
// back and bookmarks raise. Browse -> insert through Append (an empty row, fields unassigned); insert -> browse
// through Post (the row is written) or Cancel (it is dropped). Close returns to inactive from any state.
//
// Emulation. SQLite always, an ODBC alias when it asks (Emulate=): "select first" (first row only), connection
// variables ("create VARIABLE name type", "set name = value", VAREXISTS('name'), a variable named in a statement
// reads its value), GetCounter(n) over table Counters, and "CALL name(args)" run as "SELECT name(args)" (on SQLite
// a function from a loadable extension named in the alias). An extension fills a connection variable with the SQL
// function vek_set_variable(name, value), which creates the variable when it does not exist.
//
// Parameters. Outside input goes into a statement as positional "?" parameters (TQuery::Params, Execute); values
// are bound, never pasted into the text. Named parameters are never scanned for, so a colon reaches the database
// unchanged.
//
// Everything runs on the main thread; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text/FaultSeam.h"
#include "platform/text/Text.h"
#include "platform/text/Variant.h"

namespace vek {

class TDataSet;
class SqlSession;
class SqlCursor;
class SqlStatement;
class TQuery;
struct SqlColumn;
struct SqlPrepared;

class TDatabase {
public:
    TDatabase();
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    const std::string& DatabaseName() const { return databaseName_; }
    // Makes the database known by this name process-wide; raises EDatabaseError when another database has it.
    void SetDatabaseName(const std::string& name);
    // The database of that name (without regard to case), or none.
    static TDatabase* Find(const std::string& databaseName);

    // The alias to open; empty means the database name.
    std::string AliasName;
    // There is no prompt on this platform; kept so that callers can state that they want none.
    bool LoginPrompt = false;
    // Connection parameters, each "name=value": "User name=" and "Password=" map onto the backend's login.
    TStrings Params;

    void Open();
    void Close();
    bool Connected() const { return session_ != nullptr; }
    // Every backend of this engine speaks SQL.
    bool IsSQLBased() const { return true; }

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // Runs a statement (or several, separated by ";") that returns no rows; "?" take params in order.
    // Returns the number of rows changed by the last one. Opens the database when it is closed.
    std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params = {});
    // The text as a string literal of this connection's dialect (for statements that cannot bind).
    std::string QuotedStr(const std::string& text);
    // A table or column name as a quoted identifier of this connection's dialect ("a.b" quotes both parts).
    std::string QuotedName(const std::string& name);

private:
    friend class TDataSet;
    friend class TQuery;
    friend class TTable;

    SqlSession& Session();
    std::unique_ptr<SqlCursor> OpenCursor(const std::string& sql, const std::vector<Variant>& params,
                                          bool streamed = false, SqlPrepared* kept = nullptr);
    std::vector<SqlColumn> TableColumns(const std::string& table);
    // Rows that datasets hold back inside a transaction: written before a statement and at the commit, dropped
    // at the roll-back.
    void WritePending();
    void DropPending();
    void Attach(TDataSet* dataSet) { dataSets_.insert(dataSet); }
    void Detach(TDataSet* dataSet) { dataSets_.erase(dataSet); }
    // Queries that keep a statement compiled on the connection: it goes before the connection does.
    void AttachPrepared(TQuery* query) { prepared_.insert(query); }
    void DetachPrepared(TQuery* query) { prepared_.erase(query); }

    std::string databaseName_;
    std::unique_ptr<SqlSession> session_;
    std::set<TDataSet*> dataSets_;
    std::set<TQuery*> prepared_;
    bool inTransaction_ = false;
};

// --- the fault seam (platform/text/FaultSeam.h) ---

// The calls that DbFaults can make fail. A failing call raises EDatabaseError("Injected fault") before the
// backend sees it; a failing commit rolls the transaction back, as a refused commit does.
enum TDbCall {
    dcExecute,  // a statement: TDatabase::Execute, TQuery::ExecSQL, and opening a query (PelSQL's selects too)
    dcPost,     // TDataSet::Post of an inserted row
    dcCommit,   // TDatabase::Commit
};
inline TFaultSeam<TDbCall, 3> DbFaults;
inline constexpr std::array<const char*, 3> DbCallNames{"execute", "post", "commit"};

}  // namespace vek
