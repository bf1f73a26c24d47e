#include "platform/wm/Window.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/fs/Fd.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMagic = 0x5745'4B56;  // "VEKW" in memory on little-endian hosts

// Sent as raw memory. Four 32-bit fields followed by two 64-bit ones leave no padding, so the size
// is 32 bytes; reordering or adding fields changes what the other process reads.
struct Frame {
    std::uint32_t magic;
    std::uint32_t msg;
    std::uint32_t dwData;
    std::uint32_t cbData;
    std::uint64_t wParam;
    std::uint64_t lParam;
};

// Further senders are disconnected at once by Accept.
constexpr std::size_t kMaxConnections = 64;

// "#" and "/" are not among the kept characters, so a class or caption can neither break the
// name's three parts nor lead into another folder.
std::string Encode(const std::string& s) { return vek::PercentEncode(s, " ._-"); }

// Reverses Encode: "A%23B" gives "A#B". A "%" without two hex digits behind it is copied as it
// stands.
std::string Decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct WindowName {
    std::string className, caption;
    pid_t owner = 0;
};

// "Main#Log#812-3" gives class "Main", caption "Log" and owner 812, since atol stops at the "-".
// Names with fewer than two "#" are refused.
bool ParseName(const std::string& name, WindowName& result) {
    auto first = name.find('#');
    auto second = first == std::string::npos ? first : name.find('#', first + 1);
    if (second == std::string::npos) return false;
    result.className = Decode(name.substr(0, first));
    result.caption = Decode(name.substr(first + 1, second - first - 1));
    result.owner = static_cast<pid_t>(std::atol(name.c_str() + second + 1));
    // Zero and negative numbers address process groups in kill, so OwnerAlive must not get them.
    return result.owner > 0;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means that the process exists but
// may not be signalled.
bool OwnerAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// sun_path holds 108 bytes; a longer path is reached through its folder's descriptor.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path) {
        std::string target = path;
        if (path.size() >= sizeof(address_.sun_path)) {
            auto p = fs::path(path);
            // The descriptor has to stay open while the address is in use, because the kernel
            // resolves the /proc/self/fd path during bind or connect. Hence it is closed only in
            // the destructor.
            dirFd_ = open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ >= 0) target = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + p.filename().string();
        }
        address_.sun_family = AF_UNIX;
        // Strictly less, to leave room for the terminating zero.
        valid_ = target.size() < sizeof(address_.sun_path);
        if (valid_) std::memcpy(address_.sun_path, target.c_str(), target.size() + 1);
    }
    ~SocketAddress() {
        if (dirFd_ >= 0) close(dirFd_);
    }
    bool Valid() const { return valid_; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t Size() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    int dirFd_ = -1;
    bool valid_ = false;
};

using Deadline = std::chrono::steady_clock::time_point;

// True means that the descriptor is ready or has failed; the caller's next socket call tells
// which. The remaining time is worked out anew in each round, so interrupted polls don't stretch
// the deadline. Less than a whole millisecond left counts as expired.
bool WaitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Tries to send first and waits only when the socket takes no more. The deadline covers the whole
// block, not each piece.
bool SendAll(int fd, const char* data, std::size_t size, Deadline deadline) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // by default end the process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Succeeds only with exactly size bytes; a peer that closes earlier makes recv return 0, which
// counts as failure.
bool ReceiveAll(int fd, char* data, std::size_t size, Deadline deadline) {
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The windows folder may lie in /tmp, which every local user shares: the folder is made for its owner alone, and
// one that is not a folder of this user (another user's, or a link) is refused, so that no one else can put a
// window in it or see the sockets. False with the reason when it is refused.
bool PrivateWindowsDir(const std::string& dir, bool create, std::string& reason) {
    if (create) {
        std::error_code ec;
        fs::create_directories(fs::path(dir).parent_path(), ec);
        // An existing entry is accepted here, whatever it is; the checks below decide whether it
        // can be used.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    // lstat doesn't follow links, so a link to a folder shows up as a link and fails the folder
    // test.
    if (lstat(dir.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        reason = "owned by another user";
        return false;
    }
    return true;
}

}  // namespace

std::string WindowsDir() {
    // A variable set to the empty text counts as unset. Sender and receiver find each other only
    // when both arrive at the same folder.
    if (const char* dir = std::getenv("VEK_WINDOWS_DIR"); dir && *dir) return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return (fs::path(runtime) / "vek-windows").string();
    }
    return "/tmp/vek-windows";
}

// Judges by file names and file states without connecting, so a window that is found may still
// fail to answer.
HWND FindWindowA(const char* lpClassName, const char* lpWindowName) {
    std::string refused;
    if (!PrivateWindowsDir(WindowsDir(), false, refused)) return HWND();
    std::error_code ec;
    fs::directory_iterator it(WindowsDir(), ec), end;
    std::string best;
    fs::file_time_type bestTime{};
    for (; !ec && it != end; it.increment(ec)) {
        WindowName name;
        if (!ParseName(it->path().filename().string(), name)) continue;
        if (lpClassName && !SameText(name.className, lpClassName)) continue;
        if (lpWindowName && !SameText(name.caption, lpWindowName)) continue;
        std::error_code statError;
        if (!it->is_socket(statError) || !OwnerAlive(name.owner)) continue;
        auto time = it->last_write_time(statError);
        // The first match is taken whatever its time, because a default file_time_type need not
        // lie before real file times. On equal times the earlier find stays.
        if (best.empty() || time > bestTime) {
            best = it->path().string();
            bestTime = time;
        }
    }
    return best.empty() ? HWND() : HWND(best);
}

LRESULT SendMessageA(const HWND& hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd) return 0;
    Deadline deadline = std::chrono::steady_clock::now() + SendMessageTimeout;
    Fd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socketFd.get() < 0) return 0;
    SocketAddress address(hWnd.SocketPath());
    if (!address.Valid()) return 0;
    if (connect(socketFd.get(), address.Get(), address.Size()) < 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return 0;
        if (!WaitFor(socketFd.get(), POLLOUT, deadline)) return 0;
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(socketFd.get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0) return 0;
    }

    Frame frame{kMagic, Msg, 0, 0, wParam, static_cast<std::uint64_t>(lParam)};
    std::string message;
    if (Msg == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!data || (data->cbData > 0 && !data->lpData)) return 0;
        frame.dwData = data->dwData;
        frame.cbData = data->cbData;
        frame.lParam = 0;
        message.assign(static_cast<const char*>(data->lpData), data->cbData);
    }
    message.insert(0, reinterpret_cast<const char*>(&frame), sizeof frame);
    if (!SendAll(socketFd.get(), message.data(), message.size(), deadline)) return 0;

    std::int64_t result = 0;
    if (!ReceiveAll(socketFd.get(), reinterpret_cast<char*>(&result), sizeof result, deadline)) return 0;
    return static_cast<LRESULT>(result);
}

// --- TMessageWindow ---

struct TMessageWindow::Connection {
    int fd = -1;
    int watch = 0;
    // A frame may arrive in several pieces; they collect here across calls of Read.
    std::string received;
};

TMessageWindow::TMessageWindow(const std::string& className, const std::string& caption, THandler handler,
                               Loop& loop)
    : loop_(loop), handler_(std::move(handler)) {
    static std::atomic<int> counter{0};
    fs::path dir = WindowsDir();
    std::error_code ec;
    if (std::string refused; !PrivateWindowsDir(dir, true, refused))
        throw Exception("Cannot create the window " + className + ": the windows folder " + dir.string() +
                        " is refused (" + refused + ")");

    // Windows of processes that died without closing leave their sockets behind.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        WindowName name;
        if (ParseName(it->path().filename().string(), name) && !OwnerAlive(name.owner)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }

    path_ = (dir / (Encode(className) + "#" + Encode(caption) + "#" + std::to_string(getpid()) + "-" +
                    std::to_string(++counter)))
                .string();
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw Exception("Cannot create the window " + className + ": " + std::strerror(errno));
    SocketAddress address(path_);
    if (!address.Valid()) throw Exception("Cannot create the window " + className + ": path too long");
    unlink(path_.c_str());
    if (bind(fd.get(), address.Get(), address.Size()) < 0 || listen(fd.get(), 16) < 0) {
        throw Exception("Cannot create the window " + className + " in " + dir.string() + ": " +
                        std::strerror(errno));
    }
    listenFd_ = fd.Release();
    listenWatch_ = loop_.AddFd(listenFd_, POLLIN, [this](short) { Accept(); });
}

// Close erases its entry, so the loop takes the first one until none is left. The watch goes
// before the descriptor is closed, as the loop would otherwise poll a closed or reused number.
TMessageWindow::~TMessageWindow() {
    while (!connections_.empty()) Close(connections_.begin()->first);
    loop_.RemoveFd(listenWatch_);
    close(listenFd_);
    unlink(path_.c_str());
}

// Takes all waiting connections in one go; the listening socket doesn't block, so accept4 fails
// once the queue is empty.
void TMessageWindow::Accept() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (connections_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        // The callback holds a weak pointer, so the loop doesn't keep a closed connection alive.
        // It reads the id from the connection because the id is known only after AddFd returns.
        std::weak_ptr<Connection> weak = connection;
        connection->watch = loop_.AddFd(fd, POLLIN, [this, weak](short) {
            if (auto c = weak.lock()) Read(c->watch);
        });
        connections_[connection->watch] = connection;
    }
}

// Runs whenever bytes arrive and returns early until the frame is complete. A sender has to keep
// its end open until it is answered: end of data closes the connection without calling the
// handler.
void TMessageWindow::Read(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // This copy keeps the buffer alive while the handler runs, even if the connection leaves the
    // map meanwhile.
    auto connection = it->second;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(connection->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            connection->received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        Close(id);  // end of data or an error before a whole frame
        return;
    }

    if (connection->received.size() < sizeof(Frame)) return;
    Frame frame;
    std::memcpy(&frame, connection->received.data(), sizeof frame);
    // The announced size is checked before its bytes are waited for; exactly 1048576 still passes.
    if (frame.magic != kMagic || (frame.msg == WM_COPYDATA && frame.cbData > MaxCopyDataSize)) {
        Close(id);
        return;
    }
    std::size_t dataSize = frame.msg == WM_COPYDATA ? frame.cbData : 0;
    if (connection->received.size() < sizeof(Frame) + dataSize) return;

    // lpData points into the receive buffer, so a handler has to copy whatever it wants to keep.
    COPYDATASTRUCT data{frame.dwData, frame.cbData, connection->received.data() + sizeof(Frame)};
    LPARAM lParam = frame.msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&data) : static_cast<LPARAM>(frame.lParam);
    std::int64_t result = 0;
    // An exception from the handler must not reach the loop; the sender gets 0 instead.
    try {
        if (handler_) result = handler_(frame.msg, static_cast<WPARAM>(frame.wParam), lParam);
    } catch (...) {
        result = 0;
    }
    // A failed answer is ignored here; the sender then returns 0 by itself.
    [[maybe_unused]] ssize_t sent = send(connection->fd, &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT);
    Close(id);
}

// An id that is no longer in the map is ignored, so a second Close does nothing.
void TMessageWindow::Close(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.RemoveFd(id);
    close(it->second->fd);
    connections_.erase(it);
}

}  // namespace vek
