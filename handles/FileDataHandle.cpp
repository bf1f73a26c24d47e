#include "handles/FileDataHandle.h"

#include <cerrno>

#include "handles/ObjectProperties.h"
#include "platform/fs/Files.h"
#include "platform/svc/Logon.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string Q = "\"";

// The copy that both file steps begin with; a target that exists already is never replaced. A failure names the
// system's reason (for a share: the share and the server's word).
bool CopyWithoutReplacing(const std::string& source, const std::string& target) {
    if (vek::FileExists(target)) {
        AddLog("[File Client] File: " + Q + target + Q + " already exists!", llError);
        return false;
    }
    if (!vek::CopyFileNoReplace(source, target)) {
        AddLog("[File Client] Error copying file: " + Q + source + Q + "! " + vek::LastFileErrorText(), llError);
        return false;
    }
    AddLog("[File Client] File: " + Q + source + Q + " copied to: " + Q + target + Q + "!", llInfo);
    return true;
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
            std::string extensions =
                ReadProperty(PropertyStatements.ExtList, ObjectID).AsString();
            if (!SplitExtList(extensions, filter)) {
                AddLog("Error getting file extentions: " + Q + extensions + Q + "!", llError);
                result = -1;
            }
            if (!folder.empty() && vek::DirectoryExists(folder)) {
                folder = vek::IncludeTrailingBackslash(folder);
                // Listed apart, so that the hand-over list only ever names files of the work folder.
                vek::TStringList sourceFiles;
                if (ListFiles(folder, filter, sourceFiles)) {
                    for (const std::string& entry : sourceFiles) {
                        std::string target = LocalDir + vek::ExtractFileName(entry);
                        if (!GetFile(entry, target)) {
                            result = -1;
                            break;
                        }
                    }
                } else {
                    AddLog("[File Client] Error retrieving files from: " + Q + folder + Q + "!", llError);
                    result = -1;
                }
            } else if (!folder.empty() && !vek::LastFileErrorIs(ENOENT) && !vek::LastFileErrorIs(ENOTDIR)) {
                // A folder that is there but cannot be reached (a share that refuses us, a server that is down)
                // is a failure of the run, not a missing folder.
                AddLog("[File Client] Error retrieving files from: " + Q + folder + Q + "! " + vek::LastFileErrorText(),
                       llError);
                result = -1;
            } else {
                AddLog("[File Client] Directory " + folder + " doesn't exist!", llWarning);
            }
            if (!ListFiles(LocalDir, filter, files)) {
                AddLog("[File Client] Error retrieving files from: " + Q + LocalDir + Q + "!", llError);
                result = -1;
            }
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
            for (const std::string& entry : files) {
                std::string target = folder + vek::ExtractFileName(entry);
                if (!PutFile(entry, target)) {
                    result = -1;
                    break;
                }
            }
        } catch (const std::exception& e) {
            result = -1;
            AddLog(std::string("[File Client] ") + e.what(), llError);
        }
    }
    return result;
}

bool T_File_DataHandle::GetFile(const std::string& name, std::string& target) {
    if (!CopyWithoutReplacing(name, target)) return false;
    if (vek::DeleteFile(name))
        AddLog("[File Client] File: " + Q + name + Q + " deleted!", llInfo);
    else
        AddLog("[File Client] Error in deleting file: " + Q + name + Q + "!", llWarning);
    return true;
}

bool T_File_DataHandle::PutFile(const std::string& fileName, std::string& target) {
    if (!CopyWithoutReplacing(fileName, target)) return false;

    // Once the copy is delivered, archive problems are reported but do not fail the delivery.
    std::string archiveDir = vek::IncludeTrailingBackslash(vek::ExtractFilePath(fileName)) + "Archive\\";
    AddLog("[File Client] Archive dir: " + Q + archiveDir + Q, llDebug);
    if (!vek::ForceDirectories(archiveDir)) {
        AddLog("[File Client] Error while creating directory: " + Q + archiveDir + Q + "! " +
                   vek::LastFileErrorText(),
               llError);
        return true;
    }
    std::string name = vek::ExtractFileName(fileName);
    if (ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0)
        name = vek::FormatDateTime("yyyy.mm.dd-hh.mm.ss-", vek::Now()) + name;
    AddLog("[File Client] Archive file: " + Q + archiveDir + name + Q, llDebug);
    if (vek::MoveFileReplace(fileName, archiveDir + name))
        AddLog("[File Client] File: " + Q + fileName + Q + " moved to archive!", llInfo);
    else
        AddLog("[File Client] Error in moving file: " + Q + fileName + Q + "! " + vek::LastFileErrorText(), llError);
    return true;
}

bool T_File_DataHandle::ListFiles(const std::string& folder, const vek::TStrings& filter, vek::TStrings& list) {
    return ListMatchingFiles(folder, &filter, list, "[File Client] ");
}
