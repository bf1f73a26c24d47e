// The database drivers: the connection to the object database and the task run.
#include "handles/SybaseDataHandle.h"

#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseExport.h"
#include "platform/fs/Files.h"
#include "platform/text/Format.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

namespace {

const std::string& Prefix = DbLinePrefix;
const std::string Q = "\"";

// A start-script line that is passed over: "GO" in any case (the whole, untrimmed line), ";" or ";;" exactly,
// or a line of blanks and control characters only.
bool SkipScriptLine(const std::string& line) {
    return vek::UpperCase(line) == "GO" || line == ";" || line == ";;" || vek::Trim(line).empty();
}

// Each part of a command, in order: the text before the first "::GO::" (any case), then the rest, and so on.
// Line breaks inside a part become blanks and the part is trimmed; an empty part still takes its number.
std::string NextCommandPart(std::string& command, bool& more) {
    const std::size_t p = vek::UpperCase(command).find("::GO::");
    std::string part;
    more = p != std::string::npos;
    if (more) {
        part = command.substr(0, p);
        command.erase(0, p + 6);
    } else {
        part = command;
        command.clear();
    }
    for (std::size_t i = part.find("\r\n"); i != std::string::npos; i = part.find("\r\n", i + 1))
        part.replace(i, 2, " ");
    return vek::Trim(part);
}

}  // namespace

T_Sybase_DataHandle::T_Sybase_DataHandle() = default;

T_Sybase_DataHandle::~T_Sybase_DataHandle() {
    UploadLines.clear();
    ExportQuery.reset();
    WorkQuery.reset();
    DB.reset();
}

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

bool T_Sybase_DataHandle::GetFileList(vek::TStrings& files) { return ListDirFiles(LocalDir, files); }

bool T_Sybase_DataHandle::GetFile(const std::string&, std::string& command) { return RunExport(command); }

bool T_Sybase_DataHandle::ValidateFile(const std::string&) { return true; }

// --- the task run ---

std::int32_t T_Sybase_DataHandle::ProcessData(const THandleParams& params, TFileList& files) {
    std::int32_t result = TDataHandle::ProcessData(params, files);
    struct ClosingStep {
        T_Sybase_DataHandle& handle;
        ~ClosingStep() {
            try {
                if (handle.Disconnect()) {
                    AddLog("The database couldn't be closed", llError);
                } else {
                    AddLog("The database closed successfully", llInfo);
                }
            } catch (...) {
                // The run's own outcome (or exception) is what the caller must see.
            }
        }
    } closing{*this};
    if (Direction == 0) SettleExportLeftovers();
    Connected = Connect("");
    if (!Connected) {
        AddLog(PhaseLine(Prefix, 126, DB ? DB->AliasName : Address), llError);
        return -1;
    }
    const std::string objectName = PelSQL("select name from Objects where id = " + std::to_string(ObjectID)).AsString();
    if (Direction == 0) {
        ExportPhase(objectName, files, result);
    } else {
        LoadPhase(objectName, files, result);
    }
    return result;
}

void T_Sybase_DataHandle::ExportPhase(const std::string& objectName, TFileList& files, std::int32_t& result) {
    std::unique_ptr<vek::TQuery> list;
    try {
        list = std::make_unique<vek::TQuery>();
        list->DatabaseName = ScriptDatabase ? ScriptDatabase->DatabaseName() : "";
        list->ParamCheck = false;
        AddLog(PhaseLine(Prefix, 130, objectName), llInfo);
        AddLog("Constructing query...", llDebug);
        list->SetSQLText("select Command, id from ExportType join ExportLastDates on ExportType_id = id where "
                         "ExportTypeTask = 1 and ExpActive = 1 and ObjectID = " +
                         std::to_string(ObjectID) + " order by Priority, id");
        if (!list->Prepared()) list->Prepare();
        list->Open();
        list->Last();
        list->First();
    } catch (const std::exception& e) {
        AddLog("Error while constructing query : " + std::string(e.what()), llError);
        result = -1;
    }

    // The last part that ran and its key, for the after-download function's connection variables.
    std::string lastCommand;
    TLastExportKey lastKey;
    try {
        AddLog("Accessing query...", llDebug);
        ExportOptions = std::make_unique<vek::TStringList>();
        FileNameFromQuery = ReadProperty(PropertyStatements.FileNameFromQuery, TaskID).AsInteger() == 1;
        if (ReadProperty(PropertyStatements.NoCaptionRow, TaskID).AsInteger() > 0)
            ExportOptions->push_back("COLNAMES='FALSE'");
        std::string delimiter = vek::Trim(ReadProperty(PropertyStatements.ColDelimiter, TaskID).AsString());
        if (!delimiter.empty()) {
            if (delimiter == "<Tab>") delimiter = "\t";
            ExportOptions->push_back("COLDELIMITER=" + delimiter);
        }
        while (list && list->Active() && !list->Eof()) {
            std::string command = list->FieldByName("Command").AsString();
            hExportType = static_cast<std::int32_t>(list->FieldByName("ID").AsInteger());
            AddLog("vString=" + command, llDebug);
            AddLog("hExportType=" + std::to_string(hExportType), llDebug);
            CommandNo = 1;
            for (bool more = true; more; ++CommandNo) {
                std::string part = NextCommandPart(command, more);
                if (part.empty()) continue;
                const TLastExportKey key = PartKey();
                lastCommand = part;
                lastKey = key;
                GetLastExpDate(key, part);
                if (!TExportPart(*this, part, nullptr, ExportOptions.get(), key, FileNameFromQuery).Export())
                    result = -1;
            }
            list->Next();
        }
    } catch (const std::exception& e) {
        AddLog("Error while accessing query : " + std::string(e.what()), llError);
        result = -1;
    }
    ExportOptions.reset();
    list.reset();

    GetFileList(files);
    AddLog(PhaseLine(Prefix, 132, objectName), llInfo);
    const std::string function = vek::Trim(ReadProperty(PropertyStatements.AfterExportFunction, TaskID).AsString());
    if (files.empty() || function.empty()) return;
    AddLog("After download function is : " + function, llDebug);
    ExportQuery->Close();
    ExportQuery->SQL.clear();
    ExportQuery->SetSQLText("select " + function + "()");
    try {
        if (!lastCommand.empty()) GetLastExpDate(lastKey, lastCommand);
        ExportQuery->Open();
        ExportQuery->Close();
    } catch (const std::exception& e) {
        AddLog("Error in execution of : " + function + "\r\n" + e.what(), llError);
        result = -1;
    }
}
