#include "platform/fs/Smb.h"

#include <dirent.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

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

// A client context for one set of credentials.
class Client {
public:
    Client(const Credentials& credentials, THandle token) : credentials_(credentials), token_(std::move(token)) {}
    ~Client() {
        if (context_) smbc_free_context(context_, 1);
    }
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
    LocalFile(int fd, bool sync) : fd_(fd), sync_(sync) {}
    ~LocalFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    ssize_t Read(char* buffer, std::size_t size) override {
        ssize_t n;
        do n = ::read(fd_, buffer, size);
        while (n < 0 && errno == EINTR);
        return n;
    }
    bool Write(const char* data, std::size_t size) override {
        if (FileFaults.Fails(fcWrite)) return errno = EIO, false;
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Finish() override {
        if (sync_ && ::fsync(fd_) != 0 && errno != EINVAL) return false;
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    bool Fail(int code) override { return LocalFail(code); }

private:
    int fd_;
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
            int fd = ::open(native_.c_str(), flags | O_CLOEXEC, 0666);
            if (fd < 0) return Fail(errno), nullptr;
            if (!(flags & O_CREAT)) {
                struct stat st {};
                if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
                    int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
                    ::close(fd);
                    return Fail(code), nullptr;
                }
            }
            return std::make_unique<LocalFile>(fd, sync);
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

void RemoveLater(const Place& temp) {
    if (temp.IsShare() && leftovers.size() < MaxLeftovers) leftovers.push_back(temp.Share());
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

// Copies the source's bytes into a new temporary file beside the target; the temporary's place on success.
std::unique_ptr<Place> CopyToTemporary(const Place& source, const Place& target, bool sync = true) {
    std::unique_ptr<OpenFile> in = source.Open(O_RDONLY);
    if (!in) return nullptr;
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
    // One buffer for every copy of the thread: a fresh one would cost each file the zeroing and the page faults
    // of 4 MiB.
    static thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(MaxBlockSize);
    std::size_t block = FirstBlockSize;
    for (;;) {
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

bool CopyToLocalTemporary(const std::string& source, const std::string& target, std::string& nativeTemp) {
    const Place from(source), to(target);
    RemoveLeftovers(from);
    std::unique_ptr<Place> temp = CopyToTemporary(from, to, false);
    if (!temp) return false;
    nativeTemp = temp->Native();
    return true;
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

}  // namespace vek::smb

// libsmbclient keeps process-wide state (its configuration, its talloc pools) that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }
