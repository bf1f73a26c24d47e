// Connections: the aliases file, the process-wide database names, login and transactions.
#include "platform/db/Database.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "platform/db/DataSet.h"
#include "platform/db/SqlConnection.h"
#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "platform/svc/Service.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// Turns an alias into a SQLite file or an ODBC login and runs one session per database object
// through its statements and transactions. The static map, keyed by upper-cased database name, is
// what SetDatabaseName, Find and the destructor share; it holds bare pointers and owns no
// database. Statements go from Execute or OpenCursor to the session, which opens on first use,
// after the rows that datasets hold back have been written. Commit writes those rows too, while
// Rollback and Close drop them.
std::map<std::string, TDatabase*>& Registry() {
    static std::map<std::string, TDatabase*> databases;
    return databases;
}

std::string AliasesFileName() {
    const char* setting = std::getenv("VEK_ALIASES");
    if (setting && *setting) return setting;
    return ExtractFilePath(ProgramFileName()) + "aliases.ini";
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() &&
           (IsPathSeparator(path[0]) || (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                                         path[1] == ':'));
}

// Paths in the aliases file are relative to the file's folder.
std::string FromAliasesFolder(const std::string& aliasesFile, const std::string& path) {
    return IsAbsolute(path) ? path : ExtractFilePath(aliasesFile) + path;
}

}  // namespace

AliasDefinition ReadAliasDefinition(const std::string& file, const std::string& alias) {
    const TIniFile ini(file);
    AliasDefinition def;
    if (!ini.SectionExists(alias)) {
        def.dsn = alias;
        return def;
    }
    const std::string driver = UpperCase(ini.ReadString(alias, "Driver", ""));
    if (driver == "SQLITE") {
        def.odbc = false;
        def.emulation = SqlEmulation::All();
        const std::string path = ini.ReadString(alias, "Path", "");
        if (path.empty()) throw EDatabaseError("Alias '" + alias + "' in \"" + file + "\" has no Path");
        def.path = FromAliasesFolder(file, path);
        std::string list = ini.ReadString(alias, "Extensions", "");
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string item = Trim(list.substr(start, end - start));
            if (!item.empty()) def.extensions.push_back(FromAliasesFolder(file, item));
            start = end + 1;
        }
    } else if (driver == "ODBC") {
        def.dsn = ini.ReadString(alias, "DSN", "");
        def.connectionString = ini.ReadString(alias, "ConnectionString", "");
        if (def.dsn.empty() && def.connectionString.empty()) def.dsn = alias;
        def.emulation = SqlEmulation::Parse(ini.ReadString(alias, "Emulate", ""));
    } else {
        throw EDatabaseError("Alias '" + alias + "' in \"" + file + "\" has Driver '" + driver +
                             "' (SQLITE or ODBC expected)");
    }
    return def;
}

namespace {

// The value of a "name=value" parameter line, the name compared without regard to case and blanks around it.
std::string ParamValue(const TStrings& params, const std::string& name) {
    for (const std::string& line : params) {
        const std::size_t eq = line.find('=');
        // The first matching line wins. The cut is at the first "=", so a value may hold more of
        // them, and its own blanks stay: "User name= app" gives " app".
        if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), name)) return line.substr(eq + 1);
    }
    return "";
}

}  // namespace

TDatabase::TDatabase() = default;

TDatabase::~TDatabase() {
    try {
        Close();
    } catch (...) {
        // A failing roll-back while the database goes away has nobody left to report to.
    }
    // Runs whether or not Close failed; otherwise Find would go on returning a pointer to a
    // destroyed object.
    if (!databaseName_.empty()) Registry().erase(UpperCase(databaseName_));
}

void TDatabase::SetDatabaseName(const std::string& name) {
    // A change of letter case alone is accepted even while the database is open, since the
    // upper-cased key stays the same. Any other change needs a closed database.
    if (SameText(name, databaseName_)) {
        if (!name.empty()) Registry()[UpperCase(name)] = this;
        databaseName_ = name;
        return;
    }
    if (Connected()) throw EDatabaseError("Cannot change the name of an open database");
    if (!name.empty() && Registry().count(UpperCase(name)))
        throw EDatabaseError("Duplicate database name '" + name + "'");
    // The old key goes only after both checks have passed, so a refused name leaves the
    // registration as it was.
    if (!databaseName_.empty()) Registry().erase(UpperCase(databaseName_));
    databaseName_ = name;
    if (!name.empty()) Registry()[UpperCase(name)] = this;
}

TDatabase* TDatabase::Find(const std::string& databaseName) {
    auto it = Registry().find(UpperCase(databaseName));
    return it == Registry().end() ? nullptr : it->second;
}

void TDatabase::Open() {
    if (session_) return;
    const std::string alias = AliasName.empty() ? databaseName_ : AliasName;
    if (alias.empty()) throw EDatabaseError("No alias given for the database");
    try {
        const AliasDefinition def = ReadAliasDefinition(AliasesFileName(), alias);
        auto session = std::make_unique<SqlSession>(def.emulation);
        if (def.odbc) {
            session->Attach(ConnectOdbc(def.dsn, def.connectionString, ParamValue(Params, "User name"),
                                        ParamValue(Params, "Password")));
        } else {
            session->Attach(ConnectSqlite(def.path, def.extensions, session->Variables()));
        }
        session_ = std::move(session);
        inTransaction_ = false;
    } catch (const std::exception& e) {
        throw EDatabaseError("Cannot connect to database alias '" + alias + "': " + e.what());
    }
}

void TDatabase::Close() {
    if (!session_) return;
    DropPending();
    const std::set<TDataSet*> open = dataSets_;
    for (TDataSet* dataSet : open) dataSet->Close();
    const std::set<TQuery*> prepared = prepared_;
    for (TQuery* query : prepared) query->ReleaseCompiled();
    std::unique_ptr<SqlSession> session = std::move(session_);
    if (inTransaction_) {
        inTransaction_ = false;
        session->Connection().Rollback();
    }
}

SqlSession& TDatabase::Session() {
    if (!session_) Open();
    return *session_;
}

void TDatabase::StartTransaction() {
    // Comes before the check because it may open the database, which resets inTransaction_. The
    // flag is set only after Begin has succeeded.
    SqlSession& session = Session();
    if (inTransaction_) throw EDatabaseError("A transaction is already active");
    session.Connection().Begin();
    inTransaction_ = true;
}

void TDatabase::Commit() {
    if (!session_ || !inTransaction_) throw EDatabaseError("No transaction is active");
    // Cleared first, so the transaction counts as ended on either way out. An error from the
    // held-back rows, the fault seam or the backend leads to the roll-back below, and that first
    // error is the one rethrown.
    inTransaction_ = false;
    try {
        WritePending();
        if (DbFaults.Fails(dcCommit)) throw EDatabaseError("Injected fault");
        session_->Connection().Commit();
    } catch (...) {
        // A transaction that cannot commit must not stay open under the next statements.
        try {
            session_->Connection().Rollback();
        } catch (...) {
        }
        throw;
    }
}

void TDatabase::Rollback() {
    if (!session_ || !inTransaction_) throw EDatabaseError("No transaction is active");
    inTransaction_ = false;
    DropPending();
    session_->Connection().Rollback();
}

std::int64_t TDatabase::Execute(const std::string& sql, const std::vector<Variant>& params) {
    if (DbFaults.Fails(dcExecute)) throw EDatabaseError("Injected fault");
    // Rows held back by datasets have to be in the database first, or this statement would not see
    // them.
    WritePending();
    return Session().Execute(sql, params);
}

std::string TDatabase::QuotedStr(const std::string& text) {
    return QuoteLiteral(text, Session().Connection().Dialect().backslashEscapes);
}

std::string TDatabase::QuotedName(const std::string& name) {
    return QuoteIdentifier(name, Session().Connection().Dialect().identifierQuote);
}

std::unique_ptr<SqlCursor> TDatabase::OpenCursor(const std::string& sql, const std::vector<Variant>& params,
                                                 bool streamed, SqlPrepared* kept) {
    if (DbFaults.Fails(dcExecute)) throw EDatabaseError("Injected fault");
    WritePending();
    return Session().Open(sql, params, streamed, kept);
}

void TDatabase::WritePending() {
    const std::set<TDataSet*> attached = dataSets_;
    for (TDataSet* dataSet : attached) dataSet->WritePending();
}

void TDatabase::DropPending() {
    for (TDataSet* dataSet : dataSets_) dataSet->DropPending();
}

std::vector<SqlColumn> TDatabase::TableColumns(const std::string& table) {
    return Session().Connection().TableColumns(table);
}

}  // namespace vek
