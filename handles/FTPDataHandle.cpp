#include "handles/FTPDataHandle.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "ftp/DMFtpClientUnit.h"
#include "ftp/FtpLimits.h"
#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "platform/fs/Files.h"
#include "platform/loop/Loop.h"
#include "platform/svc/Service.h"
#include "platform/text/DateTime.h"
#include "platform/text/Format.h"
#include "service/Delays.h"
#include "service/Logs.h"
#include "service/ServiceLog.h"
#include "service/ShareUnit.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

// Points at the module of the connection in use and owns nothing; the module belongs to the
// handle's module_.
TDMFtpClient* FtpClient = nullptr;

namespace {

const std::string Q = "\"";
const std::string& Prefix = FtpLinePrefix;

// The client ended the session: the server broke the dialogue or went past a limit.
bool SessionEnded() { return FtpClient && !FtpClient->NetFtpClient->SessionFailure().empty(); }

// Each wait ends by a flag of the module or by the end of the session; the module's 10 s timers bound every wait
// but that of a download that keeps receiving data. A stop request ends it too, and breaks off the run.
void PumpUntil(const std::function<bool()>& done) {
    const auto over = [&] { return done() || SessionEnded(); };
    while (!vek::Loop::Main().RunUntil([&] { return over() || vek::StopRequested(); }, std::chrono::hours(1))) {
    }
    if (!over()) throw vek::EStopRequested();
}

// Nothing more is asked of a session that ended: what it listed or delivered is not trusted.
bool SessionLost() {
    if (!SessionEnded()) return false;
    AddLog(Prefix + "The session with the server was ended: " + FtpClient->NetFtpClient->SessionFailure(), llError);
    return true;
}

// A name from the server, or a path made of one, as a log line shows it.
std::string Shown(const std::string& text) { return FtpLimits::LogText(text); }

// The module of a new connection, kept in `owned`; it replaces the module of the handle's earlier connection.
TDMFtpClient& NewModule(std::unique_ptr<TDMFtpClient>& owned) {
    // Cleared first because the assignment below destroys the old module. The new module is built
    // before that, so a constructor that throws leaves the old one owned and the global no longer
    // pointing at it.
    if (FtpClient == owned.get()) FtpClient = nullptr;
    owned = std::make_unique<TDMFtpClient>();
    FtpClient = owned.get();
    return *owned;
}

}  // namespace

T_FTP_DataHandle::T_FTP_DataHandle() = default;

T_FTP_DataHandle::~T_FTP_DataHandle() {
    // The members are destroyed after this body, so the pointer is gone before its module. The
    // comparison leaves the global alone when another handle has connected since.
    if (FtpClient == module_.get()) FtpClient = nullptr;
}

std::int32_t T_FTP_DataHandle::ProcessData(const THandleParams& params, TFileList& files) {
    std::int32_t result = TDataHandle::ProcessData(params, files);
    const std::string taskId = std::to_string(TaskID);
    const std::string objectId = std::to_string(ObjectID);
    const bool deleteAfter =
        ReadProperty(PropertyStatements.DeleteAfterDownload, ObjectID).AsString() == "1";
    const std::string remoteDir =
        ReadProperty(PropertyStatements.RemoteDir, ObjectID).AsString();
    const std::string name = PelSQL("select name from Objects where id = " + objectId).AsString();

    if (Direction != 0) {
        AddLog(PhaseLine(Prefix, 131, name), llInfo);
        result = -1;
        AddLog(PhaseLine(Prefix, 133, name), llInfo);
        return result;
    }
    AddLog(PhaseLine(Prefix, 130, name), llInfo);
    SettlePartialDownloads();

    try {
        Connect(remoteDir);
    } catch (const vek::EStopRequested&) {
        throw;
    } catch (const std::exception&) {
        PelSQL("update Tasks set source_status = 2 where id = " + taskId);
        throw;
    }

    try {
        ExtList.clear();
        const std::string extensions =
            ReadProperty(PropertyStatements.ExtList, ObjectID).AsString();
        if (!SplitExtList(extensions, ExtList)) {
            AddLog("Error getting file extentions: " + Q + extensions + Q + "!", llError);
            result = -1;
        }
        if (AwaitListing()) {
            // The names are read one at a time from the listing, which leaves the tree for the loop: a copy of
            // them would cost a long listing as much again, and nothing the session receives meanwhile changes it.
            const TNetFtpFileList listing = std::move(FtpClient->NetFtpDirTree->FileList);
            for (const TNetFtpFileInfo& entry : listing.Entries()) {
                if (!Fetchable(entry)) continue;
                const std::string& remote = entry.FileName;
                // A long listing of names done before is walked here without a wait that would see the stop.
                if (vek::StopRequested()) throw vek::EStopRequested();
                if (SessionLost()) {
                    result = -1;
                    break;
                }
                if (const char* refusal = PlainNameRefusal(remote)) {
                    AddLog(Prefix + "File " + Q + Shown(remote) + Q + " not downloaded: " + refusal, llError);
                    continue;
                }
                const vek::Variant done =
                    PelSQL("select TaskId from TaskFiles where TaskId=" + taskId + " and FileName=?", {remote});
                if (std::trunc(done.AsFloat()) != 0) {
                    AddLog("[FTP_DOWNLOAD] File " + Q + Shown(remote) + Q + " already processed. Skipping...", llDebug);
                    continue;
                }
                std::string local = LocalDir + remote;
                if (!GetFile(remote, local)) {
                    if (SessionLost()) {
                        result = -1;
                        break;
                    }
                    AddLog("Retry to download " + Q + Shown(remote) + Q + "...", llInfo);
                    if (!GetFile(remote, local)) {
                        // The file stays on the server without a row, so the next run tries it again.
                        result = -1;
                        continue;
                    }
                }
                RecordDownload(remote);
                if (!TakeFinalName(remote, local)) result = -1;
                if (!vek::SleepUnlessStopped(Delays.AfterDownload)) throw vek::EStopRequested();
                ValidateFile(local);
                if (deleteAfter) RemoveSource(remote);
            }
        } else if (FtpClient->DirsTimedOut || listingFailed_) {
            result = -1;
        }
    } catch (const vek::EStopRequested&) {
        ExtList.clear();
        Disconnect();
        throw;
    } catch (const std::exception& e) {
        // The names after it were not fetched: the run failed, though nothing of it is lost.
        AddLog(std::string("Error in ProcessData : ") + e.what(), llError);
        result = -1;
    }

    ExtList.clear();
    Disconnect();
    AddLog(PhaseLine(Prefix, 132, name), llInfo);
    ListDirFiles(LocalDir, files);
    return result;
}

bool T_FTP_DataHandle::Connect(const std::string& remoteDir) {
    bool ok = false;
    try {
        TDMFtpClient& module = NewModule(module_);
        module.EnableTimer();
        module.NetFtpClient->Login(Address, UserName, Password, "");
        AddLog("Login procedure called.", llDebug);
        PumpUntil([&] { return module.Finished; });
        ok = !SessionLost() && module.NetFtpClient->LoggedIn();
    } catch (const vek::EStopRequested&) {
        throw;
    } catch (const std::exception& e) {
        AddLog(std::string("Error while attempting to log in : ") + e.what(), llError);
        ok = false;
    }
    if (!ok) throw vek::Exception(Prefix + "Cannot connect to FTP server");
    AddLog("Login successful.", llInfo);

    // Not awaited: the server's report of the folder entered makes the client list it, and GetFileList waits.
    folder_ = BackslashToSlash(remoteDir.empty() ? "\\" : remoteDir);
    listingFailed_ = !FtpClient->NetFtpClient->ChangeDir(folder_);
    if (listingFailed_) FolderRefused("the client was busy");
    return true;
}

bool T_FTP_DataHandle::Disconnect() {
    // The result is kept because the module may be destroyed below. The global is null afterwards,
    // so a second call needs a new Connect.
    const bool result = FtpClient->NetFtpClient->Logout();
    vek::SleepUnlessStopped(Delays.AfterLogout);
    if (FtpClient == module_.get()) module_.reset();
    FtpClient = nullptr;
    return result;
}

bool T_FTP_DataHandle::GetFileList(vek::TStrings& files) {
    if (!AwaitListing()) return false;
    files.clear();
    for (const TNetFtpFileInfo& entry : FtpClient->NetFtpDirTree->FileList.Entries())
        if (Fetchable(entry)) files.push_back(entry.FileName);
    return true;
}

bool T_FTP_DataHandle::AwaitListing() {
    TDMFtpClient& module = *FtpClient;
    if (listingFailed_) return false;
    const TNetFtpClient& client = *module.NetFtpClient;
    module.EnableDirsTimer();
    PumpUntil([&] {
        return module.DirsFinished || module.DirsTimedOut || client.FolderChange() == TNetFtpClient::fcRefused ||
               !client.ListingFailure().empty();
    });
    if (SessionLost()) {
        listingFailed_ = true;
        return false;
    }
    if (client.FolderChange() == TNetFtpClient::fcRefused) {
        listingFailed_ = true;
        FolderRefused(FtpLimits::LogText(client.FolderRefusal()));
        return false;
    }
    if (!client.ListingFailure().empty()) {
        listingFailed_ = true;
        AddLog(Prefix + "The listing was given up: " + client.ListingFailure(), llError);
        return false;
    }
    if (module.DirsTimedOut) {
        AddLog(Prefix + "Timeout trying to get file list", llError);
        return false;
    }
    if (module.NetFtpDirTree->FileList.Count() == 0) {
        AddLog(Prefix + "There are no files for download", llError);
        return false;
    }
    return true;
}

bool T_FTP_DataHandle::Fetchable(const TNetFtpFileInfo& entry) const {
    if (entry.FileType != ekFile || !MatchesExtList(ExtList, entry.FileName)) return false;
    if (entry.FileName.size() > FtpLimits::MaxRemoteName) {
        AddLog(Prefix + "File " + Q + Shown(entry.FileName) + Q + " not downloaded: the name is longer than " +
                   std::to_string(FtpLimits::MaxRemoteName) + " bytes",
               llError);
        return false;
    }
    return true;
}

// Nothing is fetched from a folder that could not be entered: the server would list the one it stayed in.
void T_FTP_DataHandle::FolderRefused(const std::string& reason) {
    const std::string line = Prefix + "Cannot enter the folder " + Q + folder_ + Q + ": " + reason;
    AddLog(line, llError);
    AppendServiceLog(line);
}

bool T_FTP_DataHandle::GetFile(const std::string& name, std::string& target) {
    std::string local, partial;
    try {
        AddLog("Downloading " + Q + Shown(name) + Q + " from FTP...", llInfo);
        local = target;
        AddLog("LocalName=" + Shown(local), llDebug);

        const std::string ext = vek::ExtractFileExt(target);
        const std::string stem = target.substr(0, target.size() - ext.size());
        for (int k = 1; vek::FileExists(local); ++k) {
            AddLog("File " + Q + Shown(local) + Q + " already exists.", llDebug);
            local = stem + "_" + std::to_string(k) + ext;
        }
        target = local;
        // The bytes arrive under the remote name in a folder of its own, which no listing of the work folder hands
        // over; the file takes its name in the work folder only once its TaskFiles row is written.
        const std::string partialDir = PartialFolder(LocalDir);
        vek::ForceDirectories(partialDir);
        partial = partialDir + name;

        AddLog("Calling FtpClient.EnableTimer", llDebug);
        AppendServiceLog("Calling FtpClient.EnableTimer");
        TDMFtpClient& module = *FtpClient;
        module.EnableTimer();
        bool ok;
        const TNetFtpClient& client = *module.NetFtpClient;
        if (module.NetFtpClient->Retrieve(name, partial, rmReplace, 0)) {
            PumpUntil([&] { return module.Finished || module.TimedOut || !client.TransferRefusal().empty(); });
            ok = !module.TimedOut && client.TransferRefusal().empty() && !SessionEnded();
            if (!client.TransferRefusal().empty()) {
                module.DisableTimer();
                AppendServiceLog("The server refused the transfer: " + FtpLimits::LogText(client.TransferRefusal()));
            } else if (!ok) {
                AppendServiceLog("Timeout trying to retrieve file");
            }
        } else {
            AddLog("FTP - Retrieve returned false", llDebug);
            ok = false;
            module.DisableTimer();
        }

        const bool partnerCheck = ReadProperty(PropertyStatements.PartnerCheck, ObjectID).AsFloat() != 0;
        if (ok && partnerCheck) ok = ValidatePartnerFile(partial);
        // On the disk, name included, before its row says it is there.
        if (ok && !(vek::SyncFile(partial) && vek::SyncFolder(partialDir))) {
            AddLog(Prefix + "File " + Q + Shown(partial) + Q + " cannot be written to the disk: " +
                       vek::LastFileErrorText(),
                   llError);
            ok = false;
        }

        if (!ok && vek::FileExists(partial)) {
            vek::DeleteFile(partial);
            AddLog("The file " + Q + Shown(local) + Q + " was deleted due to unsuccessful download.", llInfo);
        }
        if (ok) {
            AppendServiceLog("File downloaded successfully");
            AddLog(Prefix + "file " + Q + Shown(name) + Q + " downloaded successfully -> " + Shown(local), llInfo);
        } else {
            AddLog(Prefix + "File " + Shown(name) + " failed on download", llError);
        }
        return ok;
    } catch (const vek::EStopRequested&) {
        if (!partial.empty() && vek::FileExists(partial)) vek::DeleteFile(partial);
        throw;
    } catch (const std::exception& e) {
        AddLog(std::string("Error while downloading from FTP : ") + e.what(), llError);
        if (!partial.empty() && vek::FileExists(partial)) vek::DeleteFile(partial);
        return false;
    }
}

std::string T_FTP_DataHandle::PartialFolder(const std::string& workDir) { return ::PartialFolder(workDir); }

// The row of a complete download. Without it the download must not be handed over: it is removed, and the next
// run fetches the file again.
void T_FTP_DataHandle::RecordDownload(const std::string& name) {
    try {
        PelSQL("insert into TaskFiles (TaskId,FileName) values(" + std::to_string(TaskID) + ",?)", {name});
    } catch (const std::exception&) {
        const std::string partial = PartialFolder(LocalDir) + name;
        if (vek::DeleteFile(partial))
            AddLog(Prefix + "Removed the unrecorded download " + Q + Shown(partial) + Q, llInfo);
        else
            AddLog(Prefix + "Cannot remove the unrecorded download " + Q + Shown(partial) + Q + ": " +
                       vek::LastFileErrorText(),
                   llError);
        throw;
    }
}

// A recorded download takes its name in the work folder: `local` when it is still free, else the next free
// "_k" name of the remote name. Should that fail, the download waits in the partial folder for the next run.
bool T_FTP_DataHandle::TakeFinalName(const std::string& name, std::string& local) {
    const std::string partial = PartialFolder(LocalDir) + name;
    const std::string first = LocalDir + name;
    const std::string ext = vek::ExtractFileExt(first);
    const std::string stem = first.substr(0, first.size() - ext.size());
    for (int k = 1; !vek::RenameFileNoReplace(partial, local); ++k) {
        if (!vek::LastFileErrorIs(EEXIST)) {
            AddLog(Prefix + "File " + Q + Shown(partial) + Q + " cannot take the name " + Q + Shown(local) + Q +
                       ": " + vek::LastFileErrorText(),
                   llError);
            return false;
        }
        local = stem + "_" + std::to_string(k) + ext;
    }
    return true;
}

// What a killed run left in the partial folder: a download whose row was written is given its name, any other
// (cut short, or complete but unrecorded) is removed, so that the next fetch is its only copy. A download whose
// row cannot be looked up now stays for a later run.
void T_FTP_DataHandle::SettlePartialDownloads() {
    const std::string folder = PartialFolder(LocalDir);
    try {
        for (const std::string& name : vek::ListFolderFiles(folder)) {
            const vek::Variant rows = PelSQL(
                "select count(*) from TaskFiles where TaskId=" + std::to_string(TaskID) + " and FileName=?", {name});
            if (rows.AsInteger() != 0) {
                std::string local = LocalDir + name;
                if (TakeFinalName(name, local))
                    AddLog(Prefix + "Finished the recorded download " + Q + Shown(folder + name) + Q + " -> " +
                               Shown(local),
                           llInfo);
            } else if (vek::DeleteFile(folder + name)) {
                AddLog(Prefix + "Removed the incomplete download " + Q + Shown(folder + name) + Q, llInfo);
            }
        }
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
    }
}

bool T_FTP_DataHandle::RemoveSource(const std::string& name) {
    TDMFtpClient& module = *FtpClient;
    module.EnableTimer();
    module.NetFtpClient->Delete(name);
    PumpUntil([&] { return module.Finished; });
    // True says that the wait ended, not that the server deleted the file.
    return true;
}

bool T_FTP_DataHandle::PutFile(const std::string&, std::string&) { return true; }

// Accepts everything; the layout check has already run inside GetFile, before the file took its
// name.
bool T_FTP_DataHandle::ValidateFile(const std::string&) { return true; }

// Tries the login only and enters no folder. Unlike Connect, it reports a failed login as false
// instead of raising. The module stays in module_ after the logout and goes with the handle.
bool T_FTP_DataHandle::CheckConnection(const THandleParams& params) {
    TDataHandle::CheckConnection(params);
    try {
        TDMFtpClient& module = NewModule(module_);
        module.EnableTimer();
        AddLog(Prefix + "Checking connection for " + Address, llDebug);
        module.NetFtpClient->Login(Address, UserName, Password, "");
        PumpUntil([&] { return module.Finished; });
        const bool result = module.NetFtpClient->LoggedIn();
        if (result) {
            module.NetFtpClient->Logout();
            AddLog(Prefix + "Connection for " + Address + " OK!", llDebug);
        } else {
            AddLog(Prefix + "Connection for " + Address + " timed out!", llDebug);
        }
        return result;
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}

// --- the partner-file layout ---

namespace {

// The characters from position `from` (counted from 1) on, at most `length` of them; none past the end.
std::string Part(const std::string& line, std::size_t from, std::size_t length) {
    // Position 5 with length 2 of "645546" gives "46". A line that ends too early yields a shorter
    // or empty text, where substr alone could raise out_of_range.
    return from - 1 < line.size() ? line.substr(from - 1, length) : std::string();
}

// A two-character field or a count, read as a 32-bit signed decimal number; raises the conversion's error.
std::int32_t NumberField(const std::string& text) {
    // Read in 64 bits so that 2147483648 is refused instead of being cut down by the cast.
    const std::int64_t value = vek::StrToInt(text);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw vek::EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<std::int32_t>(value);
}

// Record types are 0 to 99: a field that reads as another number lies outside the layout.
int RecordType(const std::string& text, const std::string& what, int line) {
    // The number becomes an index into arrays of 100 elements, so the range test guards them; "-5"
    // fits the two characters but is refused.
    const std::int32_t type = NumberField(text);
    if (type < 0 || type > 99)
        throw vek::Exception("Invalid " + what + " " + text + " at line " + std::to_string(line));
    return type;
}

}  // namespace

// Every line is "6455" + a two-digit record type; control lines (type 99) carry the counted type at positions
// 7-8 and the running count of that type from position 9 to the line's end (type 46 is counted in halves).
bool T_FTP_DataHandle::ValidatePartnerFile(const std::string& fileName) {
    const std::string quoted = Q + fileName + Q;
    AddLog("Validating " + quoted + " ...", llInfo);
    try {
        // Both arrays are indexed by record type: count holds the records so far, seen whether a
        // control line has confirmed them. Two lines "645501" followed by "645599012" give
        // count[1] = 2, and the control line names type 01 with count 2, so seen[1] becomes true.
        std::array<std::int32_t, 100> count{};
        std::array<bool, 100> seen{};
        int n = 0;
        for (const std::string& s : vek::ReadTextLines(fileName)) {
            ++n;
            if (s.size() < 4 || s.compare(0, 4, "6455") != 0)
                throw vek::Exception("Invalid line header at line " + std::to_string(n));
            const std::string typeText = Part(s, 5, 2);
            // Control lines are counted as well, under 99, which is what the test for missing
            // control blocks relies on.
            ++count[RecordType(typeText, "record type", n)];
            if (typeText == "99") {
                const int m = RecordType(Part(s, 7, 2), "counted record type", n);
                const std::int64_t c = NumberField(Part(s, 9, std::string::npos));
                // For type 46, ten records need the count 5, and an odd number of records can
                // never match. The product is formed in 64 bits and cannot overflow.
                seen[m] = m == 46 ? 2 * c == count[m] : c == count[m];
                if (!seen[m]) throw vek::Exception("Invalid item count at line " + std::to_string(n));
            }
        }
        // An empty file fails here, since it has no control line.
        if (count[99] < 1) throw vek::Exception("Control blocks missing.");
        // Type 99 is left out because control lines need no control block of their own; types
        // without records need none either.
        for (int t = 0; t <= 98; ++t)
            if (count[t] > 0 && !seen[t])
                throw vek::Exception("No control block for message type " + std::to_string(t));
        AddLog("Validation successful.", llInfo);
        return true;
    } catch (const std::exception& e) {
        AddLog(std::string("Error during Quenstad validation: ") + e.what(), llError);
        // The rejected file is removed here rather than by the caller. If that fails, the
        // exception reaches GetFile, which logs it, tries the deletion again and returns false.
        if (vek::FileExists(fileName) && !vek::DeleteFile(fileName))
            throw vek::Exception("Cannot delete " + quoted + ": " + vek::LastFileErrorText());
        AddLog("File " + quoted + " deleted due to error in validation.", llInfo);
        return false;
    }
}
