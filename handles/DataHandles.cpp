#include "handles/DataHandles.h"

#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

std::string AppDir;
std::string BackupDir;

void InitHandleDirs() {
    AppDir = vek::IncludeTrailingBackslash(vek::ExtractFilePath(vek::ProgramFileName()));
    BackupDir = ReadBackupDir(AppDir);
}

std::string ReadBackupDir(const std::string& appDir) {
    const vek::TIniFile ini(appDir + "Options.ini");
    return vek::IncludeTrailingBackslash(ini.ReadString("Settings", "Backups", "c:\\temp"));
}

// --- the base class and the factory ---

std::unique_ptr<TDataHandle> TDataHandle::CreateHandle(const std::string& driverName) {
    if (driverName == "FTP") return std::make_unique<T_FTP_DataHandle>();
    if (driverName == "Sybase") return std::make_unique<T_Sybase_DataHandle>();
    if (driverName == "NaVision") return std::make_unique<T_NaVision_Handle>();
    if (driverName == "FileDrv") return std::make_unique<T_File_DataHandle>();
    if (driverName == "MySQL") return std::make_unique<T_MySQL_DataHandle>();
    return nullptr;
}

void TDataHandle::TakeParams(const THandleParams& params) {
    Address = params[0].AsString();
    UserName = params[1].AsString();
    Password = params[2].AsString();
    Direction = static_cast<std::int32_t>(params[3].AsInteger());
    ObjectID = static_cast<std::int32_t>(params[4].AsInteger());
    TaskID = static_cast<std::int32_t>(params[5].AsInteger());
}

bool TDataHandle::CheckConnection(const THandleParams& params) {
    TakeParams(params);
    return true;
}

std::int32_t TDataHandle::ProcessData(const THandleParams& params, TFileList&) {
    TakeParams(params);
    LocalDir = TaskWorkDir(TaskID);
    AddLog("LocalDir=" + LocalDir, llDebug);
    // A folder that cannot be made shows up as a failing file step of the driver.
    if (!vek::DirectoryExists(LocalDir)) vek::ForceDirectories(LocalDir);
    return 0;
}

bool TDataHandle::Connect(const std::string&) { throw EAbstractError(); }
bool TDataHandle::Disconnect() { throw EAbstractError(); }
bool TDataHandle::GetFileList(vek::TStrings&) { throw EAbstractError(); }
void TDataHandle::MakeXmlFileName(const std::string&, const std::string&, std::string&) { throw EAbstractError(); }
bool TDataHandle::WriteXmlFile(const std::string&, const std::string&, const std::string&) {
    throw EAbstractError();
}
bool TDataHandle::GetFile(const std::string&, std::string&) { throw EAbstractError(); }
bool TDataHandle::PutFile(const std::string&, std::string&) { throw EAbstractError(); }
bool TDataHandle::ValidateFile(const std::string&) { throw EAbstractError(); }
bool TDataHandle::RemoveSource(const std::string&) { throw EAbstractError(); }

std::string TaskWorkDir(std::int32_t taskId) { return BackupDir + "Task_" + std::to_string(taskId) + "\\"; }

// --- routines shared by the drivers ---

bool ListMatchingFiles(const std::string& folder, const vek::TStrings* filter, vek::TStrings& list,
                       const std::string& logPrefix) {
    list.clear();
    try {
        for (const std::string& name : vek::ListFolderFiles(folder)) {
            if (name.empty() || name == "." || name == "..") continue;
            if (filter && !MatchesExtList(*filter, name)) continue;
            list.push_back(folder + name);
        }
        return true;
    } catch (const std::exception& e) {
        AddLog(logPrefix + e.what(), llError);
        return false;
    }
}

bool ListDirFiles(const std::string& folder, vek::TStrings& list) {
    return ListMatchingFiles(folder, nullptr, list, "[DB conn] ");
}

bool SplitExtList(const std::string& text, vek::TStrings& list) {
    try {
        std::string rest = text;
        for (;;) {
            std::size_t semicolon = rest.find(';');
            std::string item = vek::Trim(rest.substr(0, semicolon));
            if (!item.empty()) list.push_back(item);
            if (semicolon == std::string::npos) return true;
            rest.erase(0, semicolon + 1);
        }
    } catch (const std::exception&) {
        return false;
    }
}

bool MatchesExtList(const vek::TStrings& filter, const std::string& fileName) {
    if (filter.empty()) return true;
    const std::string ext = vek::UpperCase(vek::ExtractFileExt(fileName));
    for (const std::string& item : filter)
        if (vek::UpperCase(item) == ext) return true;
    return false;
}

// --- object properties ---

namespace {
std::string SourceObjectOf(std::int32_t taskId) {
    return "(select source_id from Tasks where id =" + std::to_string(taskId) + ")";
}
std::string DestObjectOf(std::int32_t taskId) {
    return "(select dest_id from Tasks where id =" + std::to_string(taskId) + ")";
}
std::string ValueSQL(std::int32_t number, const std::string& glava) {
    return "select Stoinost from SvoObjectsStn where Svoistvo = " + std::to_string(number) + " and Glava =" + glava;
}
}  // namespace

std::string PropertySQL(std::int32_t number, std::int32_t objectId) {
    return ValueSQL(number, std::to_string(objectId));
}
std::string SourcePropertySQL(std::int32_t number, std::int32_t taskId) {
    return ValueSQL(number, " " + SourceObjectOf(taskId));
}
std::string DestPropertySQL(std::int32_t number, std::int32_t taskId) {
    return ValueSQL(number, " " + DestObjectOf(taskId));
}
std::string PresenceSQL(std::int32_t number, std::int32_t objectId) {
    return "select count(*) from SvoObjectsStn where Glava = " + std::to_string(objectId) +
           " and Svoistvo = " + std::to_string(number);
}
std::string RegFunctionSQL(std::int32_t number, std::int32_t taskId) {
    return "Select name from RegFunctions, SvoObjectsStn where ID=Stoinost and Svoistvo=" + std::to_string(number) +
           " and Glava=" + SourceObjectOf(taskId);
}
std::string NamedPropertySQL(const std::string& name, std::int32_t objectId) {
    return "select Stoinost from SvoObjectsStn where Svoistvo = (select first N from SvoObjects where Ime=" +
           QuotedSQL(name) + ") and Glava =" + std::to_string(objectId);
}

vek::Variant ObjectProperty(std::int32_t number, std::int32_t objectId) {
    return PelSQL(PropertySQL(number, objectId));
}
vek::Variant SourceObjectProperty(std::int32_t number, std::int32_t taskId) {
    return PelSQL(SourcePropertySQL(number, taskId));
}
vek::Variant DestObjectProperty(std::int32_t number, std::int32_t taskId) {
    return PelSQL(DestPropertySQL(number, taskId));
}
bool HasObjectProperty(std::int32_t number, std::int32_t objectId) {
    return PelSQL(PresenceSQL(number, objectId)).AsInteger() != 0;
}
std::string RegisteredFunction(std::int32_t number, std::int32_t taskId) {
    return PelSQL(RegFunctionSQL(number, taskId)).AsString();
}
vek::Variant NamedObjectProperty(const std::string& name, std::int32_t objectId) {
    return PelSQL(NamedPropertySQL(name, objectId));
}
