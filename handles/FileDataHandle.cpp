#include "handles/FileDataHandle.h"

#include <cerrno>

#include "handles/ObjectProperties.h"
#include "platform/fs/Files.h"
#include "platform/fs/Smb.h"
#include "platform/svc/Logon.h"
#include "platform/svc/Service.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string Q = "\"";

void LogAlreadyExists(const std::string& target) {
    AddLog("[File Client] File: " + Q + target + Q + " already exists!", llError);
}
void LogCopied(const std::string& source, const std::string& target) {
    AddLog("[File Client] File: " + Q + source + Q + " copied to: " + Q + target + Q + "!", llInfo);
}
// A failure names the system's reason (for a share: the share and the server's word), and for a delivery the
// destination folder when that is missing.
void LogCopyFailed(const std::string& source, const std::string& target, bool delivering, const std::string& reason) {
    std::string line = "[File Client] Error copying file: " + Q + source + Q + "! " + reason;
    const std::string folder = vek::ExtractFilePath(target);
    if (delivering && !vek::DirectoryExists(folder) && (vek::LastFileErrorIs(ENOENT) || vek::LastFileErrorIs(ENOTDIR)))
        line += " (destination folder " + Q + folder + Q + " doesn't exist)";
    AddLog(line, llError);
}

// The run's account: logged on and impersonated by Begin, reverted and closed when the run ends, whatever
// happened (failures of the revert are ignored).
class TAccountScope {
public:
    explicit TAccountScope(bool used) : used_(used) {}
    ~TAccountScope() {
        if (!used_) return;
        vek::RevertToSelf();
        if (token_) vek::CloseHandle(token_);
    }
    TAccountScope(const TAccountScope&) = delete;
    TAccountScope& operator=(const TAccountScope&) = delete;

    void Begin(const std::string& userName, const std::string& domain, const std::string& password) {
        if (!vek::LogonUserA(userName, domain, password, vek::LOGON32_LOGON_NEW_CREDENTIALS,
                             vek::LOGON32_PROVIDER_DEFAULT, token_))
            throw vek::Exception(vek::LastLogonErrorText());
        if (!vek::ImpersonateLoggedOnUser(token_)) throw vek::Exception(vek::LastLogonErrorText());
    }

private:
    bool used_;
    vek::THandle token_;
};

}  // namespace

std::int32_t T_File_DataHandle::ProcessData(const THandleParams& params, TFileList& files) {
    std::int32_t result = TDataHandle::ProcessData(params, files);
    TAccountScope account(!UserName.empty());
    if (!UserName.empty()) account.Begin(UserName, Address, Password);

    if (Direction == 0) {
        try {
            vek::TStringList filter;
            std::string folder = ReadProperty(PropertyStatements.SourceDir, ObjectID).AsString();
            std::string extensions = ReadProperty(PropertyStatements.ExtList, ObjectID).AsString();
            if (!SplitExtList(extensions, filter)) {
                AddLog("Error getting file extentions: " + Q + extensions + Q + "!", llError);
                result = -1;
            }
            RemoveTemporaryCopies(LocalDir);
            if (!folder.empty() && vek::DirectoryExists(folder)) {
                folder = vek::IncludeTrailingBackslash(folder);
                // Listed apart, so that the hand-over list only ever names files of the work folder.
                vek::TStringList sourceFiles;
                if (ListFiles(folder, filter, sourceFiles)) {
                    for (const std::string& entry : sourceFiles) {
                        // Legal on Linux, but no path of the system can name it: it fails alone.
                        if (entry.find('\\', folder.size()) != std::string::npos) {
                            AddLog("[File Client] File: " + Q + entry + Q +
                                       " cannot be moved: its name holds a backslash!",
                                   llError);
                            result = -1;
                            continue;
                        }
                        std::string target = LocalDir + vek::ExtractFileName(entry);
                        if (!GetFile(entry, target)) {
                            result = -1;
                            break;
                        }
                    }
                    if (!FinishCopies()) result = -1;
                    // A renamed file is in one place only; durable names keep it so after a crash.
                    if (renamed_ && !(vek::SyncFolder(LocalDir) && vek::SyncFolder(folder)))
                        AddLog("[File Client] Error syncing folder: " + Q + LocalDir + Q + "! " +
                                   vek::LastFileErrorText(),
                               llWarning);
                } else {
                    AddLog("[File Client] Error retrieving files from: " + Q + folder + Q + "!", llError);
                    result = -1;
                }
            } else if (!folder.empty() && !vek::LastFileErrorIs(ENOENT) && !vek::LastFileErrorIs(ENOTDIR)) {
                // A folder that is there but cannot be reached (a share that refuses us, a server that is down).
                AddLog("[File Client] Error retrieving files from: " + Q + folder + Q + "! " + vek::LastFileErrorText(),
                       llError);
                result = -1;
            } else {
                // A missing source is a failure of the run too, not an empty folder.
                AddLog("[File Client] Directory " + folder + " doesn't exist!", llError);
                result = -1;
            }
            if (!ListFiles(LocalDir, filter, files)) {
                AddLog("[File Client] Error retrieving files from: " + Q + LocalDir + Q + "!", llError);
                result = -1;
            }
        } catch (const vek::EStopRequested&) {
            throw;
        } catch (const std::exception& e) {
            result = -1;
            AddLog(std::string("[File Client] ") + e.what(), llError);
        }
    } else {
        try {
            std::string folder = ReadProperty(PropertyStatements.DestDir, TaskID).AsString();
            // Without a folder the files would land in the root of the drive; they wait in the work folder.
            if (vek::Trim(folder).empty()) {
                AddLog("[File Client] No destination folder (property 23) is set for task " +
                           std::to_string(TaskID) + "; the files stay in " + Q + LocalDir + Q + "!",
                       llError);
                return -1;
            }
            folder = vek::IncludeTrailingBackslash(folder);
            RemoveTemporaryCopies(folder);
            RemoveTemporaryCopies(LocalDir + "Archive\\");
            for (const std::string& entry : files) {
                std::string target = folder + vek::ExtractFileName(entry);
                if (!PutFile(entry, target)) {
                    result = -1;
                    break;
                }
            }
            if (!FinishCopies()) result = -1;
        } catch (const vek::EStopRequested&) {
            throw;
        } catch (const std::exception& e) {
            result = -1;
            AddLog(std::string("[File Client] ") + e.what(), llError);
        }
    }
    return result;
}

bool T_File_DataHandle::GetFile(const std::string& name, std::string& target) {
    // A link is copied: moved, a relative one would point elsewhere from the work folder.
    if (vek::IsPlainFile(name)) {
        // The files before it finish first: one whose copy fails ends the run before this one moves.
        if (!FinishCopies()) return false;
        // The rename itself refuses a taken name, which spares a look for it first.
        if (vek::RenameFileNoReplace(name, target)) {
            renamed_ = true;
            LogCopied(name, target);
            AddLog("[File Client] File: " + Q + name + Q + " deleted!", llInfo);
            return true;
        }
        if (vek::LastFileErrorIs(EEXIST)) return TakeEarlierCopy(name, target);
        if (!vek::LastFileErrorIs(EXDEV)) {
            LogCopyFailed(name, target, false, vek::LastFileErrorText());
            return false;
        }
    }
    if (vek::FileExists(target)) return TakeEarlierCopy(name, target);
    return QueueCopy(name, target);
}

bool T_File_DataHandle::PutFile(const std::string& fileName, std::string& target) {
    // A local name is looked at first, which costs little and spares the copy. On a share the copy finds a taken
    // name itself, just before it would take it: a look first would cost every file one more request.
    if (!vek::smb::IsSharePath(target) && vek::FileExists(target)) return TakeEarlierCopy(fileName, target);
    return QueueCopy(fileName, target);
}

// A target with the source's bytes is a copy whose run ended before its source was deleted or archived.
bool T_File_DataHandle::TakeEarlierCopy(const std::string& source, const std::string& target) {
    // The files before it finish first: one whose copy fails ends the run before this one's step.
    if (!FinishCopies()) return false;
    if (!vek::SameFileContent(source, target)) {
        LogAlreadyExists(target);
        return false;
    }
    AddLog("[File Client] File: " + Q + target + Q + " already holds the content of " + Q + source + Q + "!",
           llWarning);
    FinishStep(source);
    return true;
}

bool T_File_DataHandle::QueueCopy(const std::string& source, const std::string& target) {
    if (!copies_.Add(source, target)) {
        // What the run had not finished is dropped with the batch; the sources stay for the next run.
        if (vek::StopRequested()) throw vek::EStopRequested();
        if (vek::LastFileErrorIs(EEXIST)) return TakeEarlierCopy(source, target);
        LogCopyFailed(source, target, Direction != 0, vek::LastFileErrorText());
        return false;
    }
    copied_.push_back({source, target});
    // A batch holds its copies open until they are placed; a full one is placed before the next copy.
    return !copies_.Full() || FinishCopies();
}

bool T_File_DataHandle::FinishCopies() {
    while (!copied_.empty()) {
        std::vector<TCopied> copied = std::move(copied_);
        copied_.clear();
        // Each copy's step follows as soon as its name is on disk, while the later copies take theirs.
        const std::size_t placed = copies_.Commit([&](std::size_t i) {
            LogCopied(copied[i].source, copied[i].target);
            FinishStep(copied[i].source);
        });
        if (placed == copied.size()) return true;
        // What the run had not finished is dropped; the sources stay for the next run.
        if (vek::StopRequested()) throw vek::EStopRequested();
        if (!vek::LastFileErrorIs(EEXIST)) {
            // The later copies are not made; their sources wait for the next run.
            LogCopyFailed(copied[placed].source, copied[placed].target, Direction != 0, vek::LastFileErrorText());
            return false;
        }
        if (!TakeEarlierCopy(copied[placed].source, copied[placed].target)) return false;
        // The copies after the taken name were dropped with it: they go again.
        for (std::size_t i = placed + 1; i < copied.size(); ++i)
            if (!QueueCopy(copied[i].source, copied[i].target)) return false;
    }
    return true;
}

void T_File_DataHandle::FinishStep(const std::string& source) {
    if (Direction != 0) {
        Archive(source);
    } else if (vek::DeleteFile(source)) {
        AddLog("[File Client] File: " + Q + source + Q + " deleted!", llInfo);
    } else {
        AddLog("[File Client] Error in deleting file: " + Q + source + Q + "!", llWarning);
    }
}

// Once the copy is delivered, archive problems are reported but do not fail the delivery.
void T_File_DataHandle::Archive(const std::string& fileName) {
    std::string archiveDir = vek::IncludeTrailingBackslash(vek::ExtractFilePath(fileName)) + "Archive\\";
    AddLog("[File Client] Archive dir: " + Q + archiveDir + Q, llDebug);
    if (!vek::ForceDirectories(archiveDir)) {
        AddLog("[File Client] Error while creating directory: " + Q + archiveDir + Q + "! " + vek::LastFileErrorText(),
               llError);
        return;
    }
    std::string name = vek::ExtractFileName(fileName);
    // Read once per run: a query per file would cost more than the file's own move.
    if (!stampArchive_) stampArchive_ = ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
    if (*stampArchive_)
        name = vek::FormatDateTime("yyyy.mm.dd-hh.mm.ss-", vek::Now()) + name;
    AddLog("[File Client] Archive file: " + Q + archiveDir + name + Q, llDebug);
    if (vek::MoveFileReplace(fileName, archiveDir + name))
        AddLog("[File Client] File: " + Q + fileName + Q + " moved to archive!", llInfo);
    else
        AddLog("[File Client] Error in moving file: " + Q + fileName + Q + "! " + vek::LastFileErrorText(), llError);
}

// Temporary copies that a killed run left would otherwise be handed over or lie in the way.
void T_File_DataHandle::RemoveTemporaryCopies(const std::string& folder) {
    for (const std::string& name : vek::RemoveTemporaryCopies(folder))
        AddLog("[File Client] Removed the temporary copy " + Q + folder + name + Q + " of an interrupted copy!",
               llWarning);
}

bool T_File_DataHandle::ListFiles(const std::string& folder, const vek::TStrings& filter, vek::TStrings& list) {
    return ListMatchingFiles(folder, &filter, list, "[File Client] ");
}
