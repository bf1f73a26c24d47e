// The database drivers' connection: the object database opened with the object's login, the handle's two
// queries, the object's start script, the close, and the test connection of the connection check.
#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string& Prefix = DbLinePrefix;
const std::string Q = "\"";

// A start-script line that is passed over: "GO" in any case (the whole, untrimmed line), ";" or ";;" exactly,
// or a line of blanks and control characters only.
bool SkipScriptLine(const std::string& line) {
    return vek::UpperCase(line) == "GO" || line == ";" || line == ";;" || vek::Trim(line).empty();
}

}  // namespace

std::string T_Sybase_DataHandle::HandleDatabaseName() const {
    static unsigned serial = 0;
    return Address + "#" + std::to_string(++serial);
}

std::unique_ptr<vek::TDatabase> T_Sybase_DataHandle::MakeDatabase(const std::string& databaseName) const {
    auto database = std::make_unique<vek::TDatabase>();
    database->SetDatabaseName(databaseName);
    database->AliasName = Address;
    database->LoginPrompt = false;
    database->Params.push_back("User name=" + UserName);
    database->Params.push_back("Password=" + Password);
    return database;
}

bool T_Sybase_DataHandle::Connect(const std::string&) {
    DB = MakeDatabase(HandleDatabaseName());
    try {
        DB->Open();
        if (!DB->Connected()) return false;
        auto makeQuery = [this] {
            auto query = std::make_unique<vek::TQuery>();
            query->DatabaseName = DB->DatabaseName();
            query->ParamCheck = false;
            return query;
        };
        ExportQuery = makeQuery();
        // Rows stream from the database into the export file: only the current one is held.
        ExportQuery->UniDirectional = true;
        ExportQuery->Streamed = true;
        WorkQuery = makeQuery();
        AddLog("Getting script file name from DB...", llDebug);
        AddLog("DB.AliasName=" + DB->AliasName, llDebug);
        AddLog("DB.DatabaseName=" + DB->DatabaseName(), llDebug);
        ReadProperty(PropertyStatements.StartScript, ObjectID);
        const std::string scriptFile = PelSQLField("Stoinost").AsString();
        AddLog("ScriptFile=" + scriptFile, llDebug);
        AddLog("ObjectID=" + std::to_string(ObjectID), llDebug);
        if (scriptFile.empty()) return true;
        if (!vek::FileExists(scriptFile)) {
            AddLog("Script file " + Q + scriptFile + Q + " not found!", llError);
            return true;
        }
        AddLog("Executing " + Q + scriptFile + Q, llDebug);
        const vek::TStringList lines(vek::ReadTextLines(scriptFile));
        RunStartScript(lines);
        return true;
    } catch (const std::exception& e) {
        AddLog(e.what(), llError);
        return false;
    }
}

void T_Sybase_DataHandle::RunStartScript(const vek::TStrings& lines) {
    for (const std::string& line : lines) {
        if (SkipScriptLine(line)) continue;
        try {
            WorkQuery->Close();
            WorkQuery->SQL.clear();
            WorkQuery->SQL.push_back(line);
            WorkQuery->ExecSQL();
        } catch (const std::exception& e) {
            AddLog("Error while executing script : " + std::string(e.what()), llError);
        }
    }
}

bool T_Sybase_DataHandle::Disconnect() {
    if (DB) DB->Close();
    Connected = DB && DB->Connected();
    return Connected;
}

bool T_Sybase_DataHandle::CheckConnection(const THandleParams& params) {
    bool result = TDataHandle::CheckConnection(params);
    AddLog(Prefix + "Checking connection for " + Address, llDebug);
    testDB_ = MakeDatabase(HandleDatabaseName());
    try {
        testDB_->Open();
        testDB_->Close();
        AddLog(Prefix + "Connection for " + Address + " OK!", llDebug);
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llWarning);
        result = false;
    }
    return result;
}
