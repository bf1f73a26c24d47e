#include "handles/DataHandles.h"

#include "handles/FTPDataHandle.h"
#include "handles/FileDataHandle.h"
#include "handles/SybaseDataHandle.h"
#include "handles/SybaseLoadCommit.h"
#include "platform/fs/Files.h"
#include "service/Logs.h"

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
    // The elements are read in order, so a number that fails to convert leaves the fields before
    // it already overwritten.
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
    // TakeParams must have run, since the folder depends on TaskID: task 7 gives BackupDir +
    // "Task_7\".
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

// BackupDir is joined as it stands and so has to end with a separator; the result ends with one
// too, which lets callers append a bare file name.
std::string TaskWorkDir(std::int32_t taskId) { return BackupDir + "Task_" + std::to_string(taskId) + "\\"; }

std::string PartialFolder(const std::string& workDir) { return workDir + ".partial\\"; }

bool LoadsWait(const std::string& workDir) {
    const std::string folder = LoadingFolder(workDir);
    if (!vek::DirectoryExists(folder)) return false;
    try {
        TLoadingEntry entry;
        for (const std::string& name : vek::ListFolderFiles(folder))
            if (ParseLoadingEntry(name, entry)) return true;
        return false;
    } catch (const std::exception&) {
        // The load side logs what keeps the folder from being read, and fails.
        return true;
    }
}

// --- routines shared by the drivers ---

bool ListMatchingFiles(const std::string& folder, const vek::TStrings* filter, vek::TStrings& list,
                       const std::string& logPrefix) {
    list.clear();
    try {
        for (const std::string& name : vek::ListFolderFiles(folder)) {
            if (name.empty() || name == "." || name == "..") continue;
            // No filter and an empty filter have the same effect: each name passes.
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
            // Without a semicolon, find gives npos and substr takes the whole rest, so the last
            // item needs no separator after it. ".txt; ;.csv" adds ".txt", drops the blank piece
            // and adds ".csv".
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
    // The comparison covers the last extension only and ignores letter case: the item ".txt" lets
    // "A.TXT" through.
    const std::string ext = vek::UpperCase(vek::ExtractFileExt(fileName));
    for (const std::string& item : filter)
        if (vek::UpperCase(item) == ext) return true;
    return false;
}
