// The commit point of a load: the loading folder, its two kinds of names, the move into the archive, and the
// roll-back of a load that failed.
#include "handles/SybaseLoadCommit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "handles/SybaseImportFile.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string LoadingFolderName = ".loading\\";

// The work folder of an entry of its loading folder.
std::string WorkFolderOf(const std::string& entryPath) {
    const std::string loading = vek::ExtractFilePath(entryPath);
    return loading.substr(0, loading.size() - LoadingFolderName.size());
}

// Renames the file into its loading folder as "C" + k + "." + archived name, k the first that is free; the new
// path, empty when the rename failed.
std::string RenameCommitted(const std::string& fileName, const std::string& folder, const std::string& archivedName) {
    for (int k = 1;; ++k) {
        const std::string entry = folder + "C" + std::to_string(k) + "." + archivedName;
        if (vek::RenameFileNoReplace(fileName, entry)) return entry;
        if (!vek::LastFileErrorIs(EEXIST)) return "";
    }
}

}  // namespace

std::string LoadingFolder(const std::string& fileName) { return vek::ExtractFilePath(fileName) + LoadingFolderName; }

bool ParseLoadingEntry(const std::string& entryName, TLoadingEntry& entry) {
    if (entryName.size() < 4 || (entryName[0] != 'S' && entryName[0] != 'C')) return false;
    std::size_t dot = 1;
    std::int64_t number = 0;
    while (dot < entryName.size() && std::isdigit(static_cast<unsigned char>(entryName[dot])) && number < INT32_MAX)
        number = number * 10 + (entryName[dot++] - '0');
    if (dot == 1 || dot + 1 >= entryName.size() || entryName[dot] != '.' || number > INT32_MAX) return false;
    entry = {entryName[0], static_cast<std::int32_t>(number), entryName.substr(dot + 1)};
    return true;
}

std::string MarkLoading(const std::string& fileName, std::int32_t session) {
    const std::string folder = LoadingFolder(fileName);
    const std::string mark = folder + "S" + std::to_string(session) + "." + vek::ExtractFileName(fileName);
    if (!vek::ForceDirectories(folder) || !vek::LinkFileNoReplace(fileName, mark)) return "";
    // The mark must outlast a power cut that the commit outlasts.
    if (vek::SyncFolder(folder)) return mark;
    vek::DeleteFile(mark);
    return "";
}

std::string LeaveWorkFolder(const std::string& fileName, const std::string& mark, const std::string& archivedName) {
    if (!mark.empty()) return vek::DeleteFile(fileName) ? mark : "";
    const std::string folder = LoadingFolder(fileName);
    if (!vek::ForceDirectories(folder)) return fileName;
    const std::string entry = RenameCommitted(fileName, folder, archivedName);
    if (entry.empty()) return fileName;
    // What the work folder lists must not go back to the file after a power cut.
    vek::SyncFolder(folder);
    return entry;
}

bool MoveToArchive(const std::string& source, const std::string& workFolder, const std::string& archivedName,
                   bool stamp) {
    const std::string name = stamp ? vek::FormatDateTime("yyyy.mm.dd-hh.mm.ss-", vek::Now()) + archivedName
                                   : archivedName;
    const std::string archive = vek::IncludeTrailingBackslash(workFolder) + "Archive\\";
    vek::ForceDirectories(archive);
    return vek::MoveFileReplace(source, archive + name);
}

bool ArchiveLoaded(const std::string& entryPath, bool stamp, std::string& reason) {
    TLoadingEntry entry;
    if (!ParseLoadingEntry(vek::ExtractFileName(entryPath), entry)) {
        reason = "not a name of the loading folder";
        return false;
    }
    const std::string archivedName = entry.Kind == 'S' ? vek::ChangeFileExt(entry.Name, ".QM-") : entry.Name;
    if (MoveToArchive(entryPath, WorkFolderOf(entryPath), archivedName, stamp)) return true;
    reason = vek::LastFileErrorText();
    if (entry.Kind == 'S') RenameCommitted(entryPath, vek::ExtractFilePath(entryPath), archivedName);
    return false;
}

std::string SessionClashSQL(vek::TDatabase& database, const std::string& table) {
    const std::string column = database.QuotedName("Session");
    return "SELECT " + column + " FROM " + database.QuotedName(table) + " WHERE " + column + " = ?";
}

// ---- the roll-back of a failed load ----

namespace {

const std::string& Prefix = DbLinePrefix;

// The text of the object database's bvrErrorMessage after a failure, else the exception's own. The read-back
// may fail in its turn (an object database without VAREXISTS): then the exception's text stands.
std::string FailureText(vek::TQuery& query, const std::string& message) {
    try {
        if (PelQuerySQL("select VAREXISTS('bvrErrorMessage')", query).AsInteger() == 1) {
            const std::string text = PelQuerySQL("select bvrErrorMessage", query).AsString();
            if (!text.empty()) return text;
        }
    } catch (const std::exception&) {
    }
    return message;
}

void RollbackLoad(vek::TDatabase& database) {
    if (!database.InTransaction()) return;
    try {
        database.Rollback();
    } catch (const std::exception& e) {
        AddLog(Prefix + "Rollback failed: " + e.what(), llError);
    }
}

}  // namespace

std::string LoadFailureText(vek::TDatabase& database, vek::TQuery& query, const std::string& message,
                            bool routineFailed) {
    // The roll-back comes first: the read-back must not run inside the failed transaction, nor keep it open.
    RollbackLoad(database);
    return routineFailed ? FailureText(query, message) : message;
}

void LoadBrokenOff(vek::TDatabase& database, const std::string& fileName) {
    RollbackLoad(database);
    AddLog(Prefix + "Stop requested: the load of " + fileName + " was rolled back; the file stays for the next run.",
           llWarning);
}

// ---- on the handle ----

namespace {

// Takes the file out of the list, however its path is written there.
void Drop(TFileList& files, const std::string& fileName) {
    const std::string native = vek::MapPath(fileName);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string& file) { return vek::MapPath(file) == native; }),
                files.end());
}

}  // namespace

void T_Sybase_DataHandle::Committed(const std::string& fileName, const std::string& mark,
                                    const std::string& archivedName) {
    committed_ = {fileName, LeaveWorkFolder(fileName, mark, archivedName), ""};
    if (committed_.waiting.empty() || committed_.waiting == fileName) committed_.reason = vek::LastFileErrorText();
}

bool T_Sybase_DataHandle::ArchiveCommitted(const std::string& fileName, const std::string& archivedName, bool stamp,
                                           std::string& reason) {
    const bool last = committed_.file == fileName;
    const std::string waiting = last ? committed_.waiting : fileName;
    if (waiting.empty()) {
        reason = "its name in the work folder cannot be removed: " + committed_.reason;
        return false;
    }
    if (waiting != fileName) return ArchiveLoaded(waiting, stamp, reason);
    if (MoveToArchive(fileName, vek::ExtractFilePath(fileName), archivedName, stamp)) return true;
    reason = vek::LastFileErrorText();
    if (last) reason = "it cannot leave the work folder (" + committed_.reason + ") nor move into the archive: " + reason;
    return false;
}

bool T_Sybase_DataHandle::SessionCommitted(const std::string& markPath, std::int32_t session) {
    TImportLineReader reader(markPath);
    TImportHeader header;
    std::string error;
    if (!ReadImportHeader(reader, false, header, error)) throw vek::Exception(error);
    if (!IsImportIdentifier(header.Table)) throw vek::Exception("its table name is no plain identifier");
    return PelQuerySQL(SessionClashSQL(*DB, header.Table), *WorkQuery, {vek::Variant(session)}).AsInteger() != 0;
}

void T_Sybase_DataHandle::SettleLoads(TFileList& files, std::int32_t& result) {
    const std::string folder = LoadingFolder(LocalDir);
    // Where no folder can be, no mark can be either (a file of that name is one of the work folder's own).
    if (!vek::DirectoryExists(folder)) return;
    std::vector<std::string> names;
    try {
        names = vek::ListFolderFiles(folder);
    } catch (const std::exception& e) {
        // Without the marks no file of the work folder can be told from one that was loaded already.
        AddLog(Prefix + e.what() + "; nothing is loaded.", llError);
        files.clear();
        result = -1;
        return;
    }
    if (names.empty()) return;
    const bool stamp = ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
    std::string reason;
    for (const std::string& name : names) {
        TLoadingEntry entry;
        if (!ParseLoadingEntry(name, entry)) continue;
        const std::string path = folder + name;
        const std::string work = LocalDir + entry.Name;
        if (entry.Kind == 'S') {
            const bool linked = vek::FileExists(work) && vek::IsSameFile(work, path);
            bool committed = false;
            try {
                committed = SessionCommitted(path, entry.Number);
            } catch (const std::exception& e) {
                AddLog(Prefix + "Whether the file " + work + " was loaded cannot be told, so it waits: " + e.what(),
                       llError);
                Drop(files, work);
                result = -1;
                continue;
            }
            if (!committed) {
                // The load did not take effect: the file stays (or goes back) in the work folder.
                if (linked ? vek::DeleteFile(path) : vek::RenameFileNoReplace(path, work)) {
                    if (!linked) files.insert(files.begin(), work);
                    AddLog(Prefix + "The earlier load of the file " + work + " did not take effect; it is loaded again.",
                           llInfo);
                } else {
                    AddLog(Prefix + "The file " + path + " cannot go back to the work folder: " +
                               vek::LastFileErrorText(),
                           llError);
                    Drop(files, work);
                    result = -1;
                }
                continue;
            }
            if (linked) {
                Drop(files, work);
                if (!vek::DeleteFile(work)) {
                    AddLog(Prefix + "The file " + work + " was loaded, but its name in the work folder cannot be "
                                    "removed: " + vek::LastFileErrorText(),
                           llError);
                    result = -1;
                    continue;
                }
            }
            AddLog(Prefix + "The file " + work + " was loaded by an earlier run; it goes to the archive.", llInfo);
        }
        if (!ArchiveLoaded(path, stamp, reason)) {
            AddLog(Prefix + "The loaded file " + path + " still cannot be moved to the archive: " + reason, llError);
            result = -1;
        }
    }
}
