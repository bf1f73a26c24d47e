#include "platform/fs/Smb.h"

#include <dirent.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fs/Fd.h"
#include "platform/fs/FileErrors.h"
#include "platform/fs/Paths.h"
#include "platform/svc/Logon.h"
#include "platform/svc/Service.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek::smb {

namespace {

// A copy moves its data in blocks of one request each. The requests go one after the other, so large blocks are
// what makes a fast link fast; but a block must pass well within the time-out on a slow one. So the block grows
// while blocks take a small part of the time-out and shrinks when one takes more. The first block holds a file
// of up to 2 MiB, whose copy then ends at its first short read.
constexpr std::size_t MinBlockSize = 256 << 10;
constexpr std::size_t FirstBlockSize = 2 << 20;
constexpr std::size_t MaxBlockSize = 4 << 20;

std::size_t NextBlockSize(std::size_t block, std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (ms < ShareTimeoutMs / 12 && block < MaxBlockSize) return block * 2;
    if (ms > ShareTimeoutMs / 4 && block > MinBlockSize) return block / 2;
    return block;
}

struct Credentials {
    std::string User, Domain, Password;
    bool operator==(const Credentials&) const = default;
};

// A share path taken apart: "\\Host\Share\Parts...".
struct SharePath {
    std::string Host, Share;
    std::vector<std::string> Parts;

    std::string Name() const { return "\\\\" + Host + "\\" + Share; }
    std::string Url() const;
    bool SameShare(const SharePath& other) const;
    SharePath Folder() const {
        SharePath folder = *this;
        if (!folder.Parts.empty()) folder.Parts.pop_back();
        return folder;
    }
    SharePath Child(const std::string& name) const {
        SharePath child = *this;
        child.Parts.push_back(name);
        return child;
    }
};

bool Separator(char c) { return c == '\\' || c == '/'; }

SharePath ParseSharePath(const std::string& path) {
    SharePath result;
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 2; i <= path.size(); ++i) {
        if (i == path.size() || Separator(path[i])) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (!parts.empty()) result.Host = parts[0];
    if (parts.size() > 1) result.Share = parts[1];
    if (parts.size() > 2) result.Parts.assign(parts.begin() + 2, parts.end());
    return result;
}

// libsmbclient decodes every part of the URL, so anything beyond the unreserved characters is escaped; a "?" or
// "%" in a name then stays part of the name.
std::string Escape(const std::string& text) { return vek::PercentEncode(text, "-._~"); }

std::string SharePath::Url() const {
    std::string url = "smb://" + Escape(Host) + "/" + Escape(Share);
    for (const std::string& part : Parts) url += "/" + Escape(part);
    return url;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool SharePath::SameShare(const SharePath& other) const {
    return EqualNoCase(Host, other.Host) && EqualNoCase(Share, other.Share);
}

// The server's reason for the last refusal, as libsmbclient's messages word it ("SPNEGO login failed: The
// attempted logon is invalid. ..."); the errno value alone says only "Permission denied".
thread_local std::string lastRefusal;

void CaptureRefusal(void*, int level, const char* message) {
    if (level > 3) return;
    const char* reason = std::strstr(message, "failed: ");
    if (!reason) return;
    std::string text = reason + 8;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) lastRefusal = text;
}

std::string Reason(int code) {
    std::string reason = std::strerror(code);
    if (!lastRefusal.empty()) reason += " (" + lastRefusal + ")";
    return reason;
}

void ForgetOnConnectionLoss(int code);

bool ShareFail(const SharePath& where, int code) {
    std::string text = where.Name() + ": " + Reason(code);
    ForgetOnConnectionLoss(code);
    return detail::FailWithText(code, text);
}

bool LocalFail(int code) { return detail::FailWithText(code, std::strerror(code)); }

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The service's own credentials: the file of VEK_SMB_CREDENTIALS, none when it is unset.
bool ReadOwnCredentials(Credentials& credentials, std::string& error) {
    credentials = {};
    const char* file = std::getenv("VEK_SMB_CREDENTIALS");
    if (!file || !*file) return true;
    std::ifstream in(file);
    if (!in) {
        error = std::string("Cannot read the share credentials file \"") + file + "\". " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trim(line.substr(0, equals));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "username") credentials.User = value;
        else if (key == "password") credentials.Password = value;
        else if (key == "domain") credentials.Domain = value;
    }
    return true;
}

void CopyText(const std::string& text, char* buffer, int size) {
    if (size <= 0) return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Without an account we log in as smbclient -N does: under the name of the process's user and no password, which
// a server that maps unknown users to its guest account lets in as the guest. A null session (no name at all)
// may only read on most guest shares.
std::string GuestLoginName() {
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* name = std::getenv(variable); name && *name) return name;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "guest";
}

void Authenticate(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize, char* user,
                  int userSize, char* password, int passwordSize) {
    const auto* credentials = static_cast<const Credentials*>(smbc_getOptionUserData(context));
    const bool anonymous = credentials->User.empty() && credentials->Password.empty();
    CopyText(anonymous ? GuestLoginName() : credentials->User, user, userSize);
    CopyText(credentials->Password, password, passwordSize);
    if (!credentials->Domain.empty()) CopyText(credentials->Domain, workgroup, workgroupSize);
}

constexpr int RefusalDebugLevel = 3;

class WorkerPool;

// A client context for one set of credentials, and the workers that copy for it.
class Client {
public:
    Client(const Credentials& credentials, THandle token) : credentials_(credentials), token_(std::move(token)) {}
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Serves(const Credentials& credentials, const THandle& token) const {
        return token_ == token && credentials_ == credentials;
    }

    SMBCCTX* Open() {
        // libsmbclient writes to its sockets without MSG_NOSIGNAL: a connection that the server (or we) shut
        // down must give EPIPE, not end the process.
        struct sigaction previous {};
        if (::sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
        context_ = smbc_new_context();
        if (!context_) return nullptr;
        // Level 3 is the one at which the reasons of refusals are told; the messages go to CaptureRefusal only,
        // and once the first request has been answered the level drops again, since it costs on every request.
        smbc_setDebug(context_, RefusalDebugLevel);
        smbc_setLogCallback(context_, nullptr, CaptureRefusal);
        smbc_setOptionUserData(context_, &credentials_);
        smbc_setFunctionAuthDataWithContext(context_, Authenticate);
        // A refused account must fail, not turn into a guest session.
        smbc_setOptionNoAutoAnonymousLogin(context_, !credentials_.User.empty());
        smbc_setOptionUseCCache(context_, false);
        smbc_setTimeout(context_, ShareTimeoutMs);
        if (!smbc_init_context(context_)) {
            smbc_free_context(context_, 1);
            context_ = nullptr;
        }
        return context_;
    }
    SMBCCTX* Context() const { return context_; }
    WorkerPool& Pool();
    // The server has answered: the login and the tree connection are behind us.
    void Answered() {
        if (quiet_) return;
        smbc_setDebug(context_, 0);
        quiet_ = true;
    }

private:
    Credentials credentials_;  // the context's auth callback reads them
    THandle token_;            // held, so that a later token cannot take its address
    SMBCCTX* context_ = nullptr;
    bool quiet_ = false;
    std::unique_ptr<WorkerPool> pool_;
};

thread_local std::unique_ptr<Client> client;
// Counts the contexts made, so that a file knows whether the context it was opened in still exists.
thread_local unsigned generation = 0;

// Freeing a context closes its files and logs off, and on a connection that no longer answers libsmbclient waits
// out the time-out for each of those requests. The thread's share connections (TCP to port 445 or 139) are shut
// down first, so that they fail at once.
void ShutDownShareSockets() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (fd <= 2 || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        int port = 0;
        if (peer.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        if (port == 445 || port == 139) ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(dir);
}

void ForgetOnConnectionLoss(int code) {
    switch (code) {
        case ETIMEDOUT: case ECONNRESET: case ECONNREFUSED: case ECONNABORTED: case EPIPE: case ENOTCONN:
        case EHOSTUNREACH: case ENETUNREACH: case EIO:
            if (client) ShutDownShareSockets();
            client.reset();
            break;
        default:
            break;
    }
}

// Once a stop is requested no new request goes to a share, except to remove a temporary copy that a stop broke
// off, and that only on a connection still open: a fresh one could wait out a time-out.
thread_local bool cleaningUp = false;

class CleanUpScope {
public:
    CleanUpScope() : previous_(cleaningUp) { cleaningUp = true; }
    ~CleanUpScope() { cleaningUp = previous_; }
    CleanUpScope(const CleanUpScope&) = delete;
    CleanUpScope& operator=(const CleanUpScope&) = delete;

private:
    bool previous_;
};

// libsmbclient's own connect waits longer than a request may; so before a fresh context goes to the server we
// connect to its ports (445 and 139 at once, as libsmbclient tries them) within the time-out ourselves,
// looking for a stop request as we wait. 0, or the errno value of the failure.
int ProbeServer(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return EHOSTUNREACH;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    std::vector<pollfd> attempts;
    auto closeAll = [&] {
        for (const pollfd& attempt : attempts) ::close(attempt.fd);
    };
    int failure = ETIMEDOUT;
    for (const addrinfo* address = found; address && attempts.size() < 8; address = address->ai_next) {
        for (const int port : {445, 139}) {
            sockaddr_storage target{};
            std::memcpy(&target, address->ai_addr, std::min<std::size_t>(address->ai_addrlen, sizeof target));
            if (target.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
            else if (target.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
            else continue;
            const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&target), address->ai_addrlen) == 0) {
                ::close(fd);
                closeAll();
                return 0;
            }
            if (errno != EINPROGRESS) {
                failure = errno;
                ::close(fd);
                continue;
            }
            attempts.push_back({fd, POLLOUT, 0});
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ShareTimeoutMs);
    while (!attempts.empty()) {
        if (StopRequested()) {
            failure = ECANCELED;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = ETIMEDOUT;
            break;
        }
        if (::poll(attempts.data(), attempts.size(), static_cast<int>(std::min<long>(left.count(), 100))) < 0 &&
            errno != EINTR)
            break;
        for (std::size_t i = 0; i < attempts.size();) {
            if (!attempts[i].revents) {
                ++i;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(attempts[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error == 0) {
                closeAll();
                return 0;
            }
            failure = error;
            ::close(attempts[i].fd);
            attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    closeAll();
    return failure;
}

// A request in flight sees no stop request, and on a server that stopped answering it waits out its time-out. A
// stop is given a short grace for copies to end between two blocks and remove their temporaries; then the share
// connections of the process are shut down, so that what still waits on one fails at once.
constexpr auto StopGrace = std::chrono::seconds(1);
// How long a stopped copy keeps asking a server to delete a temporary it still holds open; within the grace.
constexpr auto BusyRemoveWait = std::chrono::milliseconds(800);

void WatchForStop() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(StopGrace);
            ShutDownShareSockets();
        }).detach();
    });
}

// The thread's context for the credentials it presents now; null after a failure, which is recorded.
SMBCCTX* Context(const SharePath& where) {
    lastRefusal.clear();
    if (where.Host.empty() || where.Share.empty())
        return detail::FailWithText(EINVAL, "\"" + where.Name() + "\" names no share."), nullptr;
    if (StopRequested() && !(cleaningUp && client)) return ShareFail(where, ECANCELED), nullptr;
    THandle token = ImpersonatedCredentials();
    Credentials wanted;
    if (token) {
        wanted = {token->UserName, token->Domain, token->Password};
    } else {
        std::string error;
        if (!ReadOwnCredentials(wanted, error)) return detail::FailWithText(EACCES, error), nullptr;
    }
    if (client && client->Serves(wanted, token)) return client->Context();
    client.reset();
    if (cleaningUp && StopRequested()) return ShareFail(where, ECANCELED), nullptr;
    WatchForStop();
    if (const int unreachable = ProbeServer(where.Host)) return ShareFail(where, unreachable), nullptr;
    auto fresh = std::make_unique<Client>(wanted, token);
    if (!fresh->Open()) return ShareFail(where, errno ? errno : ENOMEM), nullptr;
    client = std::move(fresh);
    ++generation;
    return client->Context();
}

// The stat of a share path; false with errno set.
bool Stat(SMBCCTX* context, const SharePath& path, struct stat& st) {
    st = {};
    if (smbc_getFunctionStat(context)(context, path.Url().c_str(), &st) != 0) return false;
    client->Answered();
    return true;
}

// --- the two sides of a copy ---

// An open file, local or on a share.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual ssize_t Read(char* buffer, std::size_t size) = 0;
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Makes the written data durable where that is ours to do, and closes.
    virtual bool Finish() = 0;
    // Records the last failure of this file.
    virtual bool Fail(int code) = 0;
};

class LocalFile : public OpenFile {
public:
    LocalFile(Fd fd, bool sync) : fd_(std::move(fd)), sync_(sync) {}
    ssize_t Read(char* buffer, std::size_t size) override {
        ssize_t n;
        do n = ::read(fd_.get(), buffer, size);
        while (n < 0 && errno == EINTR);
        return n;
    }
    bool Write(const char* data, std::size_t size) override {
        if (FileFaults.Fails(fcWrite)) return errno = EIO, false;
        while (size > 0) {
            ssize_t n = ::write(fd_.get(), data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Finish() override {
        if (sync_ && ::fsync(fd_.get()) != 0 && errno != EINVAL) return false;
        return fd_.Close();
    }
    bool Fail(int code) override { return LocalFail(code); }
    int Descriptor() const { return fd_.get(); }

private:
    Fd fd_;
    bool sync_;
};

class ShareFile : public OpenFile {
public:
    ShareFile(SMBCCTX* context, SMBCFILE* file, SharePath path)
        : context_(context), file_(file), path_(std::move(path)), generation_(generation) {}
    // A context dropped after a lost connection has closed its files already.
    ~ShareFile() override {
        if (file_ && client && generation_ == generation) smbc_getFunctionClose(context_)(context_, file_);
    }
    ssize_t Read(char* buffer, std::size_t size) override {
        return smbc_getFunctionRead(context_)(context_, file_, buffer, size);
    }
    bool Write(const char* data, std::size_t size) override {
        if (FileFaults.Fails(fcWrite)) return errno = EIO, false;
        while (size > 0) {
            ssize_t n = smbc_getFunctionWrite(context_)(context_, file_, data, size);
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Finish() override {
        SMBCFILE* file = file_;
        file_ = nullptr;
        return smbc_getFunctionClose(context_)(context_, file) == 0;
    }
    bool Fail(int code) override { return ShareFail(path_, code); }

private:
    SMBCCTX* context_;
    SMBCFILE* file_;
    SharePath path_;
    unsigned generation_;
};

// A path of either kind, with the operations a copy needs.
class Place {
public:
    explicit Place(const std::string& path) : share_(IsSharePath(path)) {
        if (share_) sharePath_ = ParseSharePath(path);
        else native_ = MapPath(path);
    }
    bool IsShare() const { return share_; }
    const std::string& Native() const { return native_; }
    // Records a failure at this place.
    bool Fail(int code) const { return share_ ? ShareFail(sharePath_, code) : LocalFail(code); }
    const SharePath& Share() const { return sharePath_; }

    // A place beside this one, with another name.
    Place Sibling(const std::string& name) const {
        Place sibling = *this;
        if (share_) sibling.sharePath_ = sharePath_.Folder().Child(name);
        else sibling.native_ = ExtractFilePath(native_) + name;
        return sibling;
    }
    std::string FileName() const {
        return share_ ? (sharePath_.Parts.empty() ? std::string() : sharePath_.Parts.back()) : ExtractFileName(native_);
    }

    // 1 exists, 0 does not, -1 failure (recorded).
    int Exists() const {
        if (!share_) {
            struct stat st {};
            if (::lstat(native_.c_str(), &st) == 0) return 1;
            return errno == ENOENT ? 0 : (Fail(errno), -1);
        }
        SMBCCTX* context = Context(sharePath_);
        if (!context) return -1;
        struct stat st {};
        if (Stat(context, sharePath_, st)) return 1;
        return errno == ENOENT ? 0 : (Fail(errno), -1);
    }

    // sync: Finish waits until the data is on disk (local files only; the server keeps a share's).
    std::unique_ptr<OpenFile> Open(int flags, bool sync = true) const {
        if ((flags & O_CREAT) && FileFaults.Fails(fcCreate)) return Fail(EIO), nullptr;
        if (!share_) {
            Fd fd(::open(native_.c_str(), flags | O_CLOEXEC, 0666));
            if (fd.get() < 0) return Fail(errno), nullptr;
            if (!(flags & O_CREAT)) {
                struct stat st {};
                if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
                    return Fail(S_ISDIR(st.st_mode) ? EISDIR : errno), nullptr;
            }
            return std::make_unique<LocalFile>(std::move(fd), sync);
        }
        SMBCCTX* context = Context(sharePath_);
        if (!context) return nullptr;
        SMBCFILE* file = smbc_getFunctionOpen(context)(context, sharePath_.Url().c_str(), flags, 0644);
        if (!file) return Fail(errno), nullptr;
        client->Answered();
        return std::make_unique<ShareFile>(context, file, sharePath_);
    }

    // The file's size; false on failure (recorded).
    bool Size(off_t& size) const {
        struct stat st {};
        if (!share_) {
            if (::stat(native_.c_str(), &st) != 0) return Fail(errno);
        } else {
            SMBCCTX* context = Context(sharePath_);
            if (!context) return false;
            if (!Stat(context, sharePath_, st)) return Fail(errno);
        }
        if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
        size = st.st_size;
        return true;
    }

    bool Remove() const {
        if (!share_) return ::unlink(native_.c_str()) == 0 || Fail(errno);
        SMBCCTX* context = Context(sharePath_);
        if (!context) return false;
        return smbc_getFunctionUnlink(context)(context, sharePath_.Url().c_str()) == 0 || Fail(errno);
    }

    // Gives this file the other's name, in one folder or on one share; replacing a file of that name or not.
    bool RenameTo(const Place& target, bool replace) const {
        if (FileFaults.Fails(fcRename)) return Fail(EIO);
        if (!share_) {
            if (replace) return ::rename(native_.c_str(), target.native_.c_str()) == 0 || Fail(errno);
            if (::renameat2(AT_FDCWD, native_.c_str(), AT_FDCWD, target.native_.c_str(), RENAME_NOREPLACE) == 0)
                return true;
            if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
            // File systems without the flag: a hard link refuses an existing name as well.
            if (::link(native_.c_str(), target.native_.c_str()) != 0) return Fail(errno);
            ::unlink(native_.c_str());
            return true;
        }
        SMBCCTX* context = Context(sharePath_);
        if (!context) return false;
        // The share's rename replaces; a name taken meanwhile is refused just before (a narrow race we accept).
        if (!replace) {
            const int exists = target.Exists();
            if (exists != 0) return exists == 1 && target.Fail(EEXIST);
        }
        if (smbc_getFunctionRename(context)(context, sharePath_.Url().c_str(), context,
                                            target.sharePath_.Url().c_str()) == 0)
            return true;
        return Fail(errno);
    }

private:
    bool share_;
    SharePath sharePath_;
    std::string native_;
};

// Temporary copies on shares that could not be removed when their copy failed (the connection was gone); they
// are removed at a later copy on their share, so that no partial file stays behind once the server is back.
thread_local std::vector<SharePath> leftovers;
constexpr std::size_t MaxLeftovers = 1000;

void RemoveLater(const SharePath& temp) {
    if (leftovers.size() < MaxLeftovers) leftovers.push_back(temp);
}

void RemoveLater(const Place& temp) {
    if (temp.IsShare()) RemoveLater(temp.Share());
}

void RemoveLeftovers(const Place& near) {
    if (!near.IsShare()) return;
    std::erase_if(leftovers, [&](const SharePath& leftover) {
        if (!leftover.SameShare(near.Share())) return false;
        SMBCCTX* context = Context(leftover);
        if (!context) return false;
        return smbc_getFunctionUnlink(context)(context, leftover.Url().c_str()) == 0 || errno == ENOENT;
    });
}

// --- copies over connections of their own ---
//
// libsmbclient keeps one request in flight on a connection and has no asynchronous calls, and Debian 12's fails
// with contexts in several threads of one process. So the data of a copy between a share and a local file goes
// over the connections of a few worker processes (this program again, started with WorkerFlag), each with a
// context of its own: the ranges of a large file, or the files of a batch, spread over them. A worker is fed
// over a socket pair: the account once, then requests, each with the local file's descriptor. It makes nothing
// but share requests and the reads and writes of that file, and it ends with the thread that started it.

constexpr const char* WorkerFlag = "--vek-share-worker";
constexpr int WorkerChannel = 3;
constexpr std::size_t WorkerCount = 8;
// A request to a worker moves at most this much: small files go whole, large ones in ranges over the workers.
constexpr std::int64_t RangeSize = 8 << 20;
// A worker whose request outlasts this is taken for hung (each of its own requests times out far sooner).
constexpr auto WorkerPatience = std::chrono::seconds(60);

enum class Op : std::uint32_t { Login, Get, Put, Place, Remove };
enum : std::uint32_t {
    CreateNew = 1,   // Put: the file is made, never one that exists opened
    PlaceAfter = 2,  // Put: once written and closed, the file takes the target's name
    Replace = 4,     // Put, Place: the target's name may be taken
    WantSize = 8,    // Get: a range read whole reports the file's size
};
// Where a request failed: at the share file's open (or making), on the way, at the name, or at the local file.
enum : std::int32_t { AtOpen, AtData, AtPlace, AtLocal };

struct RequestHead {
    Op op;
    std::uint32_t flags;
    std::int64_t offset, length;  // length < 0: to the end of the file
    std::uint32_t sizes[3];       // of the texts that follow: URLs, or user, domain and password
};
struct ReplyHead {
    std::int32_t code;  // 0, or the errno value
    std::int32_t stage;
    std::int64_t bytes, size;
    std::uint32_t textSize;  // of the server's reason that follows
};
constexpr std::size_t MaxMessage = 64 << 10;

// One message, with a descriptor when fd >= 0; false when the peer is gone.
bool SendMessage(int channel, const std::string& bytes, int fd = -1) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t n;
    do n = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

// The next message and the descriptor sent with it; false when the peer is gone or the message is too long.
bool ReceiveMessage(int channel, std::string& bytes, Fd& fd) {
    bytes.resize(MaxMessage);
    iovec part{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        int received = -1;
        std::memcpy(&received, CMSG_DATA(header), sizeof received);
        fd = Fd(received);
    }
    return !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
}

template <typename Head>
std::string Encode(const Head& head, const std::string& a = {}, const std::string& b = {}, const std::string& c = {}) {
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    return bytes + a + b + c;
}

std::string EncodeRequest(RequestHead head, const std::string& a = {}, const std::string& b = {},
                          const std::string& c = {}) {
    head.sizes[0] = static_cast<std::uint32_t>(a.size());
    head.sizes[1] = static_cast<std::uint32_t>(b.size());
    head.sizes[2] = static_cast<std::uint32_t>(c.size());
    return Encode(head, a, b, c);
}

bool DecodeRequest(const std::string& bytes, RequestHead& head, std::string (&texts)[3]) {
    if (bytes.size() < sizeof head) return false;
    std::memcpy(&head, bytes.data(), sizeof head);
    std::size_t at = sizeof head;
    for (int i = 0; i < 3; ++i) {
        if (head.sizes[i] > bytes.size() - at) return false;
        texts[i] = bytes.substr(at, head.sizes[i]);
        at += head.sizes[i];
    }
    return true;
}

bool PwriteAll(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? (errno = EIO, false) : false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// --- the worker's side ---

struct WorkerRequest {
    SMBCCTX* context;
    const RequestHead& head;
    const std::string* texts;
    int fd;
    char* buffer;
    ReplyHead& reply;

    bool Failed(std::int32_t stage) {
        reply.code = errno ? errno : EIO;
        reply.stage = stage;
        return false;
    }
    std::size_t Want(std::size_t block, std::int64_t done) const {
        if (head.length < 0) return block;
        return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), head.length - done));
    }

    // The range of the share file into the local one, at the same offsets.
    bool Get() {
        SMBCFILE* file = smbc_getFunctionOpen(context)(context, texts[0].c_str(), O_RDONLY, 0);
        if (!file) return Failed(AtOpen);
        const bool ok = GetData(file);
        smbc_getFunctionClose(context)(context, file);
        return ok;
    }
    bool GetData(SMBCFILE* file) {
        const bool moved = MoveRange(
            file,
            [&](std::size_t want, off_t) {
                const ssize_t n = smbc_getFunctionRead(context)(context, file, buffer, want);
                return n < 0 ? (Failed(AtData), n) : n;
            },
            [&](std::size_t n, off_t at) { return PwriteAll(fd, buffer, n, at) || Failed(AtLocal); });
        if (!moved) return false;
        if ((head.flags & WantSize) && reply.bytes == head.length) {
            struct stat st {};
            if (smbc_getFunctionFstat(context)(context, file, &st) != 0) return Failed(AtData);
            reply.size = st.st_size;
        }
        return true;
    }

    // The range of the local file into the share file, which is made first when asked, and then named.
    bool Put() {
        const int flags = O_WRONLY | ((head.flags & CreateNew) ? O_CREAT | O_EXCL : 0);
        SMBCFILE* file = smbc_getFunctionOpen(context)(context, texts[0].c_str(), flags, 0644);
        if (!file) return Failed(AtOpen);
        const bool ok = PutData(file);
        if (smbc_getFunctionClose(context)(context, file) != 0 && ok) return Failed(AtData);
        return ok && (!(head.flags & PlaceAfter) || Place());
    }
    bool PutData(SMBCFILE* file) {
        return MoveRange(
            file,
            [&](std::size_t want, off_t at) {
                ssize_t n;
                do n = ::pread(fd, buffer, want, at);
                while (n < 0 && errno == EINTR);
                return n < 0 ? (Failed(AtLocal), n) : n;
            },
            [&](std::size_t n, off_t) {
                for (std::size_t written = 0; written < n;) {
                    const ssize_t w = smbc_getFunctionWrite(context)(context, file, buffer + written, n - written);
                    if (w <= 0) return w == 0 ? (errno = EIO, Failed(AtData)) : Failed(AtData);
                    written += static_cast<std::size_t>(w);
                }
                return true;
            });
    }

    // The request's range in blocks that grow while they go fast: `read` fills the buffer from the source and
    // `write` takes it to the target at the same offset, each recording its own failure. reply.bytes counts what
    // moved; a short read ends the range, since a regular file gives less than asked only at its end.
    template <class Read, class Write>
    bool MoveRange(SMBCFILE* file, Read read, Write write) {
        if (head.offset > 0 && smbc_getFunctionLseek(context)(context, file, head.offset, SEEK_SET) < 0)
            return Failed(AtData);
        std::size_t block = FirstBlockSize;
        for (;;) {
            const std::size_t want = Want(block, reply.bytes);
            if (want == 0) return true;
            const auto start = std::chrono::steady_clock::now();
            const off_t at = head.offset + reply.bytes;
            const ssize_t n = read(want, at);
            if (n < 0) return false;
            if (n == 0) return true;
            if (!write(static_cast<std::size_t>(n), at)) return false;
            reply.bytes += n;
            if (static_cast<std::size_t>(n) < want) return true;
            block = NextBlockSize(block, std::chrono::steady_clock::now() - start);
        }
    }

    // The share's rename replaces a taken name, so one is refused just before (a narrow race we accept).
    bool Place() {
        if (!(head.flags & Replace)) {
            struct stat st {};
            if (smbc_getFunctionStat(context)(context, texts[1].c_str(), &st) == 0) return errno = EEXIST, Failed(AtPlace);
            if (errno != ENOENT) return Failed(AtPlace);
        }
        if (smbc_getFunctionRename(context)(context, texts[0].c_str(), context, texts[1].c_str()) != 0)
            return Failed(AtPlace);
        return true;
    }

    bool Remove() {
        if (smbc_getFunctionUnlink(context)(context, texts[0].c_str()) == 0 || errno == ENOENT) return true;
        return Failed(AtOpen);
    }
};

[[noreturn]] void ServeAsWorker() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::unique_ptr<Client> self;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(MaxBlockSize);
    std::string message;
    for (;;) {
        Fd fd;
        if (!ReceiveMessage(WorkerChannel, message, fd)) ::_exit(0);
        RequestHead head{};
        std::string texts[3];
        ReplyHead reply{};
        lastRefusal.clear();
        errno = 0;
        if (!DecodeRequest(message, head, texts)) {
            reply.code = EPROTO;
        } else if (head.op == Op::Login) {
            self = std::make_unique<Client>(Credentials{texts[0], texts[1], texts[2]}, THandle());
            if (!self->Open()) reply.code = errno ? errno : ENOMEM;
        } else if (!self) {
            reply.code = EPROTO;
        } else {
            WorkerRequest request{self->Context(), head, texts, fd.get(), buffer.get(), reply};
            bool ok = false;
            switch (head.op) {
                case Op::Get: ok = request.Get(); break;
                case Op::Put: ok = request.Put(); break;
                case Op::Place: ok = request.Place(); break;
                case Op::Remove: ok = request.Remove(); break;
                default: errno = EPROTO; request.Failed(AtOpen); break;
            }
            if (ok) self->Answered();
        }
        const std::string text = reply.code ? lastRefusal.substr(0, 4096) : std::string();
        reply.textSize = static_cast<std::uint32_t>(text.size());
        if (!SendMessage(WorkerChannel, Encode(reply, text))) ::_exit(0);
    }
}

// --- the service's side ---

class Worker {
public:
    Worker() = default;
    ~Worker() { Kill(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the process and hands it the account; the errno value of a failure, or 0.
    int Launch(const Credentials& account) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return errno;
        Fd ours(pair[0]), theirs(pair[1]);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), WorkerChannel);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, WorkerChannel + 1);
        char program[] = "/proc/self/exe";
        char flag[64];
        CopyText(WorkerFlag, flag, sizeof flag);
        char* argv[] = {program, flag, nullptr};
        const int spawned = ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return pid_ = -1, spawned;
        channel_ = std::move(ours);
        if (!Send(EncodeRequest({Op::Login, 0, 0, 0, {}}, account.User, account.Domain, account.Password), -1))
            return Kill(), EPIPE;
        return 0;
    }
    // The answer to the account, within the time-out of a request.
    int AwaitLogin() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ShareTimeoutMs);
        pollfd wait{channel_.get(), POLLIN, 0};
        while (::poll(&wait, 1, 100) == 0) {
            if (StopRequested()) return Kill(), ECANCELED;
            if (std::chrono::steady_clock::now() > end) return Kill(), ETIMEDOUT;
        }
        std::string text;
        ReplyHead reply{};
        if (!Receive(reply, text)) return Kill(), EPIPE;
        if (reply.code) return Kill(), reply.code;
        return 0;
    }
    bool Alive() const { return pid_ > 0; }
    int Channel() const { return channel_.get(); }
    bool Send(const std::string& request, int fd) { return SendMessage(channel_.get(), request, fd); }
    bool Receive(ReplyHead& reply, std::string& text) {
        std::string bytes;
        Fd none;
        if (!ReceiveMessage(channel_.get(), bytes, none) || bytes.size() < sizeof reply) return false;
        std::memcpy(&reply, bytes.data(), sizeof reply);
        if (reply.textSize > bytes.size() - sizeof reply) return false;
        text = bytes.substr(sizeof reply, reply.textSize);
        return true;
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        channel_.Close();
    }

private:
    pid_t pid_ = -1;
    Fd channel_;
};

// The workers of one client context, for its account.
class WorkerPool {
public:
    explicit WorkerPool(const Credentials& account) : account_(account) {}
    // The first `count` workers, started where they are not running; the errno value of a failure, or 0.
    int Ready(std::size_t count) {
        std::vector<Worker*> launched;
        int failure = 0;
        for (std::size_t i = 0; i < std::min(count, workers_.size()); ++i) {
            Worker* worker = workers_[i].get();
            if (worker->Alive()) continue;
            failure = worker->Launch(account_);
            if (failure) break;
            launched.push_back(worker);
        }
        for (Worker* worker : launched)
            if (const int refused = worker->AwaitLogin(); refused && !failure) failure = refused;
        return failure;
    }
    std::vector<std::unique_ptr<Worker>>& Workers() { return workers_; }
    void KillAll() {
        for (auto& worker : workers_) worker->Kill();
    }

private:
    Credentials account_;
    std::vector<std::unique_ptr<Worker>> workers_ = [] {
        std::vector<std::unique_ptr<Worker>> workers;
        for (std::size_t i = 0; i < WorkerCount; ++i) workers.push_back(std::make_unique<Worker>());
        return workers;
    }();
};

Client::~Client() {
    pool_.reset();
    if (context_) smbc_free_context(context_, 1);
}

WorkerPool& Client::Pool() {
    if (!pool_) pool_ = std::make_unique<WorkerPool>(credentials_);
    return *pool_;
}

// One copy between a share and a local file, made by the workers in requests of at most RangeSize.
struct Transfer {
    bool get = true;
    SharePath share;  // get: the source; put: the target
    int fd = -1;      // get: the local file that receives the bytes; put: the local source
    bool replace = false;

    SharePath temp;  // put: the temporary beside the target
    std::int64_t size = -1;
    std::int64_t next = 0;  // the offset of the next range to ask for
    int inFlight = 0, attempts = 0;
    std::string localPath;  // put: the source, opened when the transfer begins
    Fd own;
    bool begun = false, started = false, sized = false, made = false, placing = false, placed = false;
    bool removing = false, removed = false, finished = false;
    bool failed = false;
    int code = 0;
    bool local = false;  // the failure was the local file's
    std::string refusal;
    std::optional<detail::FileError> error;  // a failure of the whole run, with its own text
    void Fail(int failure, bool atLocal = false, const std::string& reason = {}) {
        if (failed) return;
        failed = true;
        code = failure;
        local = atLocal;
        refusal = reason;
    }
};

struct Job {
    Transfer* transfer = nullptr;
    RequestHead head{};
    std::chrono::steady_clock::time_point since;
};

// The next request of the transfer, if it has one now; null when it waits for answers or is finished.
std::optional<std::string> NextRequest(Transfer& t, RequestHead& head) {
    if (t.finished) return std::nullopt;
    auto range = [&](std::uint32_t flags) {
        head.offset = t.next;
        head.length = t.next + RangeSize >= t.size ? -1 : RangeSize;
        head.flags = flags;
        t.next += RangeSize;
    };
    if (t.failed) {
        if (t.inFlight > 0) return std::nullopt;
        if (!t.get && t.made && !t.removing && !StopRequested()) {
            t.removing = true;
            head = {Op::Remove, 0, 0, 0, {}};
            return EncodeRequest(head, t.temp.Url());
        }
        t.finished = true;
        return std::nullopt;
    }
    if (t.get) {
        if (!t.started) {
            if (FileFaults.Fails(fcWrite)) return t.Fail(EIO, true), NextRequest(t, head);
            t.started = true;
            head = {Op::Get, WantSize, 0, RangeSize, {}};
            return EncodeRequest(head, t.share.Url());
        }
        if (t.sized && t.next < t.size) {
            if (FileFaults.Fails(fcWrite)) return t.Fail(EIO, true), NextRequest(t, head);
            head.op = Op::Get;
            range(0);
            return EncodeRequest(head, t.share.Url());
        }
        if (t.inFlight == 0 && (t.sized ? t.next >= t.size : t.made)) t.finished = true;
        return std::nullopt;
    }
    if (!t.started) {
        if (FileFaults.Fails(fcCreate) || FileFaults.Fails(fcWrite)) return t.Fail(EIO), NextRequest(t, head);
        const bool whole = t.size <= RangeSize;
        if (whole && FileFaults.Fails(fcRename)) return t.Fail(EIO), NextRequest(t, head);
        t.started = true;
        t.temp = t.share.Folder().Child(TemporaryCopyName(t.share.Parts.empty() ? "" : t.share.Parts.back()));
        head = {Op::Put, CreateNew | (whole ? PlaceAfter | (t.replace ? Replace : 0u) : 0u), 0,
                whole ? -1 : RangeSize, {}};
        t.next = whole ? t.size : RangeSize;
        t.placing = whole;
        return EncodeRequest(head, t.temp.Url(), t.share.Url());
    }
    if (t.placed) {
        t.finished = true;
        return std::nullopt;
    }
    if (!t.made) return std::nullopt;
    if (t.next < t.size) {
        if (FileFaults.Fails(fcWrite)) return t.Fail(EIO), NextRequest(t, head);
        head.op = Op::Put;
        range(0);
        return EncodeRequest(head, t.temp.Url());
    }
    if (t.inFlight > 0 || t.placing) return std::nullopt;
    if (FileFaults.Fails(fcRename)) return t.Fail(EIO), NextRequest(t, head);
    t.placing = true;
    head = {Op::Place, t.replace ? Replace : 0u, 0, 0, {}};
    return EncodeRequest(head, t.temp.Url(), t.share.Url());
}

// A worker's answer to one of the transfer's requests.
void Answered(Transfer& t, const RequestHead& head, const ReplyHead& reply, const std::string& text) {
    --t.inFlight;
    if (head.op == Op::Remove) {
        t.removed = reply.code == 0;
        t.made = false;
        return;
    }
    if (reply.code) {
        // A temporary name that is taken: another one.
        if (head.op == Op::Put && (head.flags & CreateNew) && reply.stage == AtOpen && reply.code == EEXIST &&
            ++t.attempts < 100) {
            t.started = false;
            return;
        }
        // A temporary that could not be made is none of ours.
        if (head.op == Op::Put && (head.flags & CreateNew)) {
            if (reply.stage == AtOpen) t.started = false;
            else t.made = true;
        }
        t.Fail(reply.code, reply.stage == AtLocal, text);
        return;
    }
    if (t.get) {
        if (head.flags & WantSize) {
            t.made = true;
            if (reply.bytes == RangeSize && reply.size > RangeSize) {
                t.sized = true;
                t.size = reply.size;
                t.next = RangeSize;
            }
        }
        return;
    }
    if (head.op == Op::Put && (head.flags & CreateNew)) t.made = true;
    if ((head.op == Op::Put && (head.flags & PlaceAfter)) || head.op == Op::Place) {
        t.placed = true;
        t.made = false;  // it has its name: nothing to remove
    }
}

// The failure of a transfer as the file routines record it.
detail::FileError ErrorOf(const Transfer& t) {
    if (t.error) return *t.error;
    if (t.local) {
        LocalFail(t.code);
    } else {
        lastRefusal = t.refusal;
        ShareFail(t.share, t.code);
    }
    return detail::LastFileError();
}

// Opens a put's local source and takes its size; false when it failed (recorded in the transfer).
bool Begin(Transfer& t) {
    t.begun = true;
    if (t.get) return true;
    t.own = Fd(::open(t.localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (t.own.get() < 0 || ::fstat(t.own.get(), &st) != 0) return t.Fail(errno, true), false;
    if (S_ISDIR(st.st_mode)) return t.Fail(EISDIR, true), false;
    t.fd = t.own.get();
    t.size = st.st_size;
    return true;
}

// Removes a put's temporary after its workers were killed. The server may still hold the open handle of a
// killed worker's connection for a moment and refuse the delete as busy, so that answer is tried again briefly.
bool RemoveBrokenOff(const SharePath& temp) {
    SMBCCTX* context = Context(temp);
    if (!context) return false;
    const auto end = std::chrono::steady_clock::now() + BusyRemoveWait;
    for (;;) {
        if (smbc_getFunctionUnlink(context)(context, temp.Url().c_str()) == 0 || errno == ENOENT) return true;
        if (errno != EBUSY || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the transfers over the workers of the thread's client, several at once in their order; after the first
// failure no other begins. A stop request kills the workers and breaks off what is under way. Every transfer is
// finished afterwards, made or failed; a put's temporary that could not be removed is left for a later copy.
void RunTransfers(const std::vector<Transfer*>& transfers) {
    auto failAll = [&](const detail::FileError& error) {
        for (Transfer* t : transfers) {
            t->Fail(error.Code);
            t->error = error;
            t->finished = true;
        }
    };
    if (transfers.empty()) return;
    if (!Context(transfers.front()->share)) return failAll(detail::LastFileError());
    // As many workers as there can be requests at once: one for each file, or for each range of one file.
    std::size_t wanted = transfers.size();
    if (wanted == 1) {
        const Transfer& t = *transfers.front();
        struct stat st {};
        wanted = WorkerCount;
        if (!t.get && ::stat(t.localPath.c_str(), &st) == 0) wanted = static_cast<std::size_t>(st.st_size / RangeSize + 1);
    }
    WorkerPool& pool = client->Pool();
    if (const int failure = pool.Ready(wanted)) {
        ShareFail(transfers.front()->share, failure);
        return failAll(detail::LastFileError());
    }
    auto& workers = pool.Workers();
    std::vector<std::optional<Job>> busy(workers.size());
    std::size_t first = 0;
    bool failed = false, stopped = false;
    auto answer = [&](std::size_t w, const ReplyHead& reply, const std::string& text) {
        Job job = *busy[w];
        busy[w].reset();
        Answered(*job.transfer, job.head, reply, text);
        failed = failed || job.transfer->failed;
    };
    for (;;) {
        if (StopRequested()) {
            stopped = true;
            break;
        }
        for (std::size_t w = 0; w < workers.size(); ++w) {
            if (busy[w] || !workers[w]->Alive()) continue;
            std::optional<std::string> request;
            RequestHead head{};
            Transfer* owner = nullptr;
            for (std::size_t i = first; i < transfers.size() && !request; ++i) {
                Transfer& t = *transfers[i];
                if (!t.begun) {
                    if (failed) {
                        t.Fail(ECANCELED);
                        t.finished = true;
                        continue;
                    }
                    if (!Begin(t)) failed = true;
                }
                request = NextRequest(t, head);
                owner = &t;
            }
            while (first < transfers.size() && transfers[first]->finished) ++first;
            if (!request) break;
            busy[w] = Job{owner, head, std::chrono::steady_clock::now()};
            ++owner->inFlight;
            if (!workers[w]->Send(*request, owner->fd)) {
                workers[w]->Kill();
                answer(w, {EIO, AtOpen, 0, 0, 0}, {});
            }
        }
        std::vector<pollfd> waits;
        std::vector<std::size_t> waiting;
        for (std::size_t w = 0; w < workers.size(); ++w) {
            if (!busy[w]) continue;
            waits.push_back({workers[w]->Channel(), POLLIN, 0});
            waiting.push_back(w);
        }
        if (waits.empty()) {
            while (first < transfers.size() && transfers[first]->finished) ++first;
            if (first == transfers.size()) break;
            // Nothing in flight, nothing to ask: only workers that are gone can leave a transfer so.
            for (std::size_t i = first; i < transfers.size(); ++i) {
                transfers[i]->Fail(EIO);
                transfers[i]->finished = true;
            }
            break;
        }
        if (::poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) {
            stopped = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < waits.size(); ++k) {
            const std::size_t w = waiting[k];
            if (waits[k].revents) {
                ReplyHead reply{};
                std::string text;
                if (!workers[w]->Receive(reply, text)) {
                    // The worker is gone: what it was doing failed, and nothing of it is taken.
                    workers[w]->Kill();
                    reply = {EIO, AtData, 0, 0, 0};
                }
                answer(w, reply, text);
            } else if (now - busy[w]->since > WorkerPatience) {
                workers[w]->Kill();
                answer(w, {ETIMEDOUT, AtData, 0, 0, 0}, {});
            }
        }
    }
    if (stopped) pool.KillAll();
    // What a stop or a worker that went away broke off: a put's temporary may have been made by then.
    CleanUpScope cleanUp;
    for (Transfer* t : transfers) {
        if (!t->finished) {
            t->inFlight = 0;
            t->Fail(ECANCELED);
            t->finished = true;
        }
        if (t->get || !t->started || t->placed || t->removed) continue;
        if (!RemoveBrokenOff(t->temp)) RemoveLater(t->temp);
    }
}

// Copies the source's bytes into a new temporary file beside the target; the temporary's place on success.
std::unique_ptr<Place> CopyToTemporary(const Place& source, const Place& target, bool sync = true) {
    // From a share into a local file the workers move the data.
    const bool fetch = source.IsShare() && !target.IsShare();
    std::unique_ptr<OpenFile> in = fetch ? nullptr : source.Open(O_RDONLY);
    if (!fetch && !in) return nullptr;
    std::unique_ptr<Place> temp;
    std::unique_ptr<OpenFile> out;
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        temp = std::make_unique<Place>(target.Sibling(TemporaryCopyName(target.FileName())));
        out = temp->Open(O_WRONLY | O_CREAT | O_EXCL, sync);
        if (!out && !LastFileErrorIs(EEXIST)) return nullptr;
    }
    if (!out) return nullptr;

    auto abandon = [&] {
        const detail::FileError error = detail::LastFileError();
        CleanUpScope cleanUp;
        out.reset();
        if (!temp->Remove()) RemoveLater(*temp);
        detail::Fail(error);
        return std::unique_ptr<Place>();
    };
    if (fetch) {
        Transfer transfer;
        transfer.share = source.Share();
        transfer.fd = static_cast<LocalFile&>(*out).Descriptor();
        RunTransfers({&transfer});
        if (transfer.failed) {
            detail::Fail(ErrorOf(transfer));
            return abandon();
        }
    }
    // One buffer for every copy of the thread: a fresh one would cost each file the zeroing and the page faults
    // of 4 MiB.
    static thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(MaxBlockSize);
    std::size_t block = FirstBlockSize;
    while (!fetch) {
        if (StopRequested()) {
            out->Fail(ECANCELED);
            return abandon();
        }
        const auto start = std::chrono::steady_clock::now();
        ssize_t n = in->Read(buffer.get(), block);
        if (n < 0) {
            in->Fail(errno);
            return abandon();
        }
        if (n == 0) break;
        if (!out->Write(buffer.get(), static_cast<std::size_t>(n))) {
            out->Fail(errno);
            return abandon();
        }
        // A regular file gives less than asked only at its end; on a share that saves a request per file.
        if (static_cast<std::size_t>(n) < block) break;
        block = NextBlockSize(block, std::chrono::steady_clock::now() - start);
    }
    if (!out->Finish()) {
        out->Fail(errno);
        return abandon();
    }
    return temp;
}

// Reads until the buffer is full or the file ends; the bytes read, -1 on failure (errno set).
ssize_t ReadFull(OpenFile& file, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = file.Read(buffer + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool IsSharePath(const std::string& path) {
    return path.size() > 2 && Separator(path[0]) && Separator(path[1]) && !Separator(path[2]);
}

bool FileExists(const std::string& path) {
    SharePath where = ParseSharePath(path);
    SMBCCTX* context = Context(where);
    struct stat st {};
    if (!context) return false;
    if (!Stat(context, where, st)) return ShareFail(where, errno);
    return !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    SharePath where = ParseSharePath(path);
    SMBCCTX* context = Context(where);
    struct stat st {};
    if (!context) return false;
    if (!Stat(context, where, st)) return ShareFail(where, errno);
    return S_ISDIR(st.st_mode) ? true : ShareFail(where, ENOTDIR);
}

bool ForceDirectories(const std::string& path) {
    const SharePath full = ParseSharePath(path);
    SMBCCTX* context = Context(full);
    if (!context) return false;
    if (FileFaults.Fails(fcCreate)) return ShareFail(full, EIO);
    SharePath part = full;
    part.Parts.clear();
    for (const std::string& name : full.Parts) {
        part.Parts.push_back(name);
        if (smbc_getFunctionMkdir(context)(context, part.Url().c_str(), 0755) != 0 && errno != EEXIST)
            return ShareFail(part, errno);
    }
    return DirectoryExists(path);
}

bool CopyFile(const std::string& source, const std::string& target, bool replace) {
    const Place from(source), to(target);
    RemoveLeftovers(from);
    RemoveLeftovers(to);
    // On a share the final rename refuses a taken name anyway; a check before the copy would cost every file a
    // request.
    if (!replace && !to.IsShare()) {
        int exists = to.Exists();
        if (exists != 0) return exists == 1 && to.Fail(EEXIST);
    }
    if (!from.IsShare() && to.IsShare()) {
        // Onto a share the workers copy and name the file.
        Transfer transfer;
        transfer.get = false;
        transfer.share = to.Share();
        transfer.localPath = from.Native();
        transfer.replace = replace;
        RunTransfers({&transfer});
        return !transfer.failed || detail::Fail(ErrorOf(transfer));
    }
    std::unique_ptr<Place> temp = CopyToTemporary(from, to);
    if (!temp) return false;
    if (temp->RenameTo(to, replace)) return true;
    const detail::FileError error = detail::LastFileError();
    CleanUpScope cleanUp;
    if (!temp->Remove()) RemoveLater(*temp);
    return detail::Fail(error);
}

bool SameFileContent(const std::string& a, const std::string& b) {
    const Place first(a), second(b);
    off_t firstSize = 0, secondSize = 0;
    if (!first.Size(firstSize) || !second.Size(secondSize)) return false;
    if (firstSize != secondSize) return false;
    std::unique_ptr<OpenFile> x = first.Open(O_RDONLY);
    std::unique_ptr<OpenFile> y = x ? second.Open(O_RDONLY) : nullptr;
    if (!x || !y) return false;
    std::vector<char> bx(FirstBlockSize), by(FirstBlockSize);
    for (;;) {
        const ssize_t n = ReadFull(*x, bx.data(), bx.size());
        if (n < 0) return x->Fail(errno);
        const ssize_t m = ReadFull(*y, by.data(), static_cast<std::size_t>(n));
        if (m < 0) return y->Fail(errno);
        if (m != n || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(n)) != 0) return false;
        if (n == 0) return true;
    }
}

void MakeCopies(std::vector<ShareCopy>& copies) {
    if (copies.empty()) return;
    std::vector<Transfer> transfers(copies.size());
    std::vector<Transfer*> list;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Transfer& t = transfers[i];
        t.get = IsSharePath(copies[i].source);
        t.share = ParseSharePath(t.get ? copies[i].source : copies[i].target);
        if (t.get) t.fd = copies[i].fd;
        else t.localPath = MapPath(copies[i].source);
        list.push_back(&t);
    }
    RemoveLeftovers(Place(transfers[0].get ? copies[0].source : copies[0].target));
    RunTransfers(list);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i].made = !transfers[i].failed;
        if (!copies[i].made) copies[i].error = ErrorOf(transfers[i]);
    }
}

bool MoveFileReplace(const std::string& source, const std::string& target) {
    const Place from(source), to(target);
    if (from.IsShare() && to.IsShare() && from.Share().SameShare(to.Share())) {
        if (from.RenameTo(to, true)) return true;
        if (!LastFileErrorIs(EXDEV)) return false;
    }
    if (!CopyFile(source, target, true)) return false;
    if (FileFaults.Fails(fcDelete)) return from.Fail(EIO);
    return from.Remove();
}

bool DeleteFile(const std::string& path) {
    SharePath where = ParseSharePath(path);
    SMBCCTX* context = Context(where);
    if (!context) return false;
    // The share's unlink would take a folder as well.
    struct stat st {};
    if (Stat(context, where, st) && S_ISDIR(st.st_mode)) return ShareFail(where, EISDIR);
    if (FileFaults.Fails(fcDelete)) return ShareFail(where, EIO);
    return smbc_getFunctionUnlink(context)(context, where.Url().c_str()) == 0 || ShareFail(where, errno);
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
    SharePath where = ParseSharePath(folder);
    std::vector<std::string> names;
    auto raise = [&] { throw EFOpenError("Cannot open folder \"" + folder + "\". " + LastFileErrorText()); };
    SMBCCTX* context = Context(where);
    if (!context) raise();
    SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, where.Url().c_str());
    if (!dir) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return names;
        ShareFail(where, code);
        raise();
    }
    errno = 0;
    while (smbc_dirent* entry = smbc_getFunctionReaddir(context)(context, dir)) {
        if (entry->smbc_type == SMBC_FILE) names.emplace_back(entry->name);
        errno = 0;
    }
    const int code = errno;
    smbc_getFunctionClosedir(context)(context, dir);
    if (code != 0) {
        ShareFail(where, code);
        raise();
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ForgetConnections() { client.reset(); }

namespace {
// This program, started as a worker of share copies, serves them and ends before its main.
__attribute__((constructor)) void ServeIfStartedAsWorker(int argc, char** argv, char**) {
    if (argc == 2 && std::strcmp(argv[1], WorkerFlag) == 0) ServeAsWorker();
}
}  // namespace

}  // namespace vek::smb

// libsmbclient keeps process-wide state (its configuration, its talloc pools) that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }
