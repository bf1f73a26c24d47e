/*
 * Runs IPv4 TCP sockets on the main loop: connects, accepts, buffers output, and cuts input into
 * lines or copies it to a stream. A readiness callback changes the socket's record and posts an
 * event; the loop later passes that event to the owner's Do methods, so those never run inside the
 * code that reads or writes. A handle finds the record in one map, and events whose record is gone
 * are dropped. Outgoing sockets go from CreateSocket to ConnectSocket, accepted ones from Accept
 * through AddSocket to SetConnected, and both read only after seConnected has been delivered.
 */
#include "platform/net/NetSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/text/Exception.h"

namespace vek {

namespace {

using Clock = Loop::Clock;

// Handles are never reused, so a late event of a closed socket cannot be taken for a newer one.
int NextHandle() {
    // One counter numbers data sockets and listeners alike, so a handle also never means both.
    static std::atomic<int> next{1};
    return next++;
}

// A line that never ends is handed on in pieces of this size.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string AddressText(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

// Gives the local or the remote end of a socket. On false, for a closed descriptor, a missing peer
// or a family other than IPv4, address and port keep what the caller had in them.
bool SocketAddress(int fd, bool peer, std::string& address, std::uint16_t& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (fd < 0 || rc != 0 || addr.sin_family != AF_INET) return false;
    address = AddressText(addr);
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace

// What waits in the loop's queue for Deliver. Callers fill it by position ({kind, handle, status,
// text, code}), so a change in the order of the fields changes every Post call. A line or error
// carries its own text and does not depend on the socket's buffers, which may have moved on by
// then.
struct Event {
    enum Kind { kLine, kStatus, kError, kIdle, kAccept } kind;
    int handle;
    TNetSockEvent status = TNetSockEvent::seConnected;
    std::string text;
    int code = 0;
};

// The record of one socket, owned by the map in Impl. Fail and Shut close the descriptor but leave
// the record, so a reference held further up the call stack survives them, and lines queued before
// a close still find their handle.
struct Sock {
    // kAdopted: an accepted connection waiting for SetConnected. kClosed: the fd is gone and the closed event
    // is on its way; the record goes when it is delivered. kFailed: a connection attempt failed.
    enum State { kCreated, kResolving, kConnecting, kAdopted, kConnected, kClosed, kFailed };

    int handle = -1;
    int fd = -1;
    // 0 means not watched; the loop's ids start at 1.
    int watch = 0;
    State state = kCreated;
    bool reading = false;  // set once the connected event has been delivered
    TNetReceiveMode mode = TNetReceiveMode::rmLine;
    TStream* stream = nullptr;
    // In line mode, the bytes after the last complete line; they wait here for the rest of it.
    std::string in;
    // Bytes accepted by PutString that the kernel has not yet taken.
    std::string out;
    std::uint64_t received = 0;  // bytes read, delivered or not
    unsigned idleMs = 0;
    Clock::time_point lastActivity = Clock::now();
    // Set when an idle event is posted, so one quiet period gives one event; traffic or a reset by
    // the owner clears it.
    bool idleSignalled = false;
    // A progress event is queued and not yet delivered; further reads until then add no second
    // one.
    bool progressPending = false;
    std::thread resolver;

    ~Sock() {
        // Destroying a joinable std::thread ends the process, so the join is needed. It also means
        // that erasing a record during a name lookup waits until getaddrinfo returns.
        if (resolver.joinable()) resolver.join();
        if (watch) Loop::Main().RemoveFd(watch);
        if (fd >= 0) close(fd);
    }
};

struct TNetSockControl::Impl {
    explicit Impl(TNetSockControl& s) : self(s) {
        idleTimer.SetInterval(kIdleTickMs);
        idleTimer.OnTimer = [this] { IdleTick(); };
    }

    TNetSockControl& self;
    // Lives as long as the Impl. Queued callbacks hold a weak reference and do nothing once it has
    // expired; without it their raw this would point at a destroyed object.
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // The records are held by pointer, so adding or erasing one socket leaves references to the
    // others valid.
    std::map<int, std::unique_ptr<Sock>> socks;
    struct Listen {
        int fd;
        int watch;
    };
    std::map<int, Listen> listeners;
    // Shared by all sockets: Take has copied or written the bytes before the next recv overwrites
    // them.
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    TTimer idleTimer;

    Sock* Find(int handle) const {
        auto it = socks.find(handle);
        return it == socks.end() ? nullptr : it->second.get();
    }

    // The queue is first in, first out, so the owner sees lines, progress, errors and the close in
    // the order in which they were posted.
    void Post(Event ev) {
        std::weak_ptr<int> alive = token;
        Loop::Main().Post([alive, this, ev = std::move(ev)]() mutable {
            if (!alive.expired()) Deliver(std::move(ev));
        });
    }
    void PostStatus(int handle, TNetSockEvent status) { Post({Event::kStatus, handle, status, {}, 0}); }
    void PostError(int handle, int code, const std::string& text) { Post({Event::kError, handle, {}, text, code}); }

    // Runs from the loop's queue. Each Do method may free the socket or destroy the listener,
    // which is why the record is looked up again by handle before it is touched after such a call.
    void Deliver(Event ev) {
        if (ev.kind == Event::kAccept) {
            if (!listeners.count(ev.handle)) return;
            self.DoAccept(ev.handle);
            auto it = listeners.find(ev.handle);
            // Watches the listener again now that the owner has had its chance to accept. poll()
            // reports a state, not a change, so a connection still waiting brings another event.
            if (it != listeners.end()) Loop::Main().ModifyFd(it->second.watch, POLLIN);
            return;
        }
        Sock* s = Find(ev.handle);
        if (!s) return;
        switch (ev.kind) {
        case Event::kLine:
            self.DoReadLine(ev.handle, ev.text);
            break;
        case Event::kStatus:
            if (ev.status == TNetSockEvent::seClosed) {
                // Erased before DoStatus, so inside the seClosed handler the handle is already
                // unknown: Connected gives false and ReceivedBytes 0.
                socks.erase(ev.handle);
            } else if (ev.status == TNetSockEvent::seProgress) {
                // Cleared before the handler runs, so bytes that arrive while it runs messages
                // itself can announce progress again.
                s->progressPending = false;
            }
            self.DoStatus(ev.handle, ev.status);
            if (ev.status == TNetSockEvent::seConnected) {
                s = Find(ev.handle);
                if (s && s->state == Sock::kConnected) {
                    // Reading starts only here, so the seConnected handler can choose the receive
                    // mode and stream before the first byte is taken. The state is checked again
                    // because the handler may have closed the socket.
                    s->reading = true;
                    UpdateWatch(*s);
                }
            }
            break;
        case Event::kError:
            self.DoError(ev.handle, ev.code, ev.text);
            break;
        case Event::kIdle: {
            bool reset = false;
            self.DoIdleTimeout(ev.handle, reset);
            s = Find(ev.handle);
            if (s && reset) {
                s->lastActivity = Clock::now();
                s->idleSignalled = false;
            }
            break;
        }
        case Event::kAccept:
            break;
        }
    }

    // Sets the poll events from the state: POLLOUT while connecting; once connected, POLLIN if
    // reading and POLLOUT only while output waits. An idle connection is nearly always writable,
    // so a standing POLLOUT would make poll() return at once on every turn.
    void UpdateWatch(Sock& s) {
        if (!s.watch) return;
        short events = 0;
        if (s.state == Sock::kConnecting) events = POLLOUT;
        if (s.state == Sock::kConnected) {
            if (s.reading) events |= POLLIN;
            if (!s.out.empty()) events |= POLLOUT;
        }
        Loop::Main().ModifyFd(s.watch, events);
    }

    Sock& Add(int fd, Sock::State state) {
        auto s = std::make_unique<Sock>();
        s->handle = NextHandle();
        s->fd = fd;
        s->state = state;
        int handle = s->handle;
        // The callback captures the handle, not the record, and Ready looks it up, so it cannot
        // reach a freed Sock.
        s->watch = Loop::Main().AddFd(fd, 0, [this, handle](short revents) { Ready(handle, revents); });
        return *(socks[handle] = std::move(s));
    }

    // Drops the descriptor; a socket that was connected or connecting announces its close.
    void Shut(Sock& s, bool announce) {
        if (s.watch) Loop::Main().RemoveFd(s.watch);
        s.watch = 0;
        if (s.fd >= 0) close(s.fd);
        s.fd = -1;
        s.state = announce ? Sock::kClosed : Sock::kFailed;
        if (announce) PostStatus(s.handle, TNetSockEvent::seClosed);
    }

    // Posts the error before the close, so the owner learns the reason first. A socket that never
    // connected gets the error alone, and its record stays as kFailed until FreeSocket or
    // CloseSocket removes it.
    void Fail(Sock& s, int code, const std::string& text) {
        bool wasConnected = s.state == Sock::kConnected || s.state == Sock::kAdopted;
        PostError(s.handle, code, text);
        Shut(s, wasConnected);
    }

    void Ready(int handle, short revents) {
        Sock* s = Find(handle);
        if (!s || s->fd < 0) return;
        if (s->state == Sock::kConnecting) {
            FinishConnect(*s);
            return;
        }
        if (s->state != Sock::kConnected) return;
        // A failed Flush has closed the descriptor, so there is nothing left to read.
        if ((revents & POLLOUT) && !Flush(*s)) return;
        if (s->reading && (revents & (POLLIN | POLLHUP | POLLERR))) Receive(*s);
    }

    void FinishConnect(Sock& s) {
        int err = 0;
        socklen_t len = sizeof err;
        // The result of a non-blocking connect is kept in SO_ERROR; writability alone does not
        // tell success from failure.
        if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            Fail(s, err, std::strerror(err));
            return;
        }
        Connected(s);
    }

    void Connected(Sock& s) {
        s.state = Sock::kConnected;
        s.lastActivity = Clock::now();
        UpdateWatch(s);
        PostStatus(s.handle, TNetSockEvent::seConnected);
    }

    // Sends what the kernel takes now and leaves the rest for the next POLLOUT. With 10 bytes
    // queued and 4 taken, 6 stay in out. False means the socket has failed and is shut.
    bool Flush(Sock& s) {
        while (!s.out.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into EPIPE; without
            // it SIGPIPE would by default end the process.
            ssize_t n = send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) {
                int err = errno;
                Fail(s, err, std::strerror(err));
                return false;
            }
            s.out.erase(0, static_cast<std::size_t>(n));
            s.lastActivity = Clock::now();
            s.idleSignalled = false;
        }
        UpdateWatch(s);
        return true;
    }

    void Receive(Sock& s) {
        bool moved = false;
        // The limit keeps one busy sender from holding up the loop's other work; what is left is
        // reported again on the next turn.
        for (int i = 0; i < kReadsPerReadiness; ++i) {
            ssize_t n = recv(s.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) {
                int err = errno;
                Fail(s, err, std::strerror(err));
                return;
            }
            if (n == 0) {
                // The peer has closed: an unfinished last line is handed on without its line end,
                // ahead of the progress and closed events.
                if (!s.in.empty()) Post({Event::kLine, s.handle, {}, std::move(s.in), 0});
                s.in.clear();
                if (moved) Progress(s);
                Shut(s, true);
                return;
            }
            moved = true;
            s.received += static_cast<std::uint64_t>(n);
            s.lastActivity = Clock::now();
            s.idleSignalled = false;
            if (!Take(s, buffer.data(), static_cast<std::size_t>(n))) return;
            // A short read means the kernel's buffer was most likely empty, so another recv is
            // spared.
            if (static_cast<std::size_t>(n) < buffer.size()) break;
        }
        if (moved) Progress(s);
    }

    // Hands received bytes to the stream or splits them into lines; false when the socket failed.
    bool Take(Sock& s, const char* data, std::size_t size) {
        if (s.mode == TNetReceiveMode::rmStream) {
            try {
                if (s.stream) s.stream->Write(data, size);
            } catch (const std::exception& e) {
                Fail(s, EIO, e.what());
                return false;
            }
            return true;
        }
        // Lines keep their "\r\n". If "AB\r\nCD" arrives, "AB\r\n" is posted (end is 2, so 4
        // characters from 0), start becomes 4, and "CD" stays in the buffer for the next read.
        s.in.append(data, size);
        std::size_t start = 0;
        for (;;) {
            auto end = s.in.find("\r\n", start);
            if (end == std::string::npos) break;
            Post({Event::kLine, s.handle, {}, s.in.substr(start, end + 2 - start), 0});
            start = end + 2;
        }
        s.in.erase(0, start);
        if (s.in.size() >= kMaxLine) {
            Post({Event::kLine, s.handle, {}, std::move(s.in), 0});
            s.in.clear();
        }
        return true;
    }

    void Progress(Sock& s) {
        if (s.progressPending) return;
        s.progressPending = true;
        PostStatus(s.handle, TNetSockEvent::seProgress);
    }

    void IdleTick() {
        auto now = Clock::now();
        bool any = false;
        for (auto& [handle, s] : socks) {
            if (s->idleMs == 0 || s->state != Sock::kConnected) continue;
            any = true;
            if (s->idleSignalled) continue;
            if (now - s->lastActivity > std::chrono::milliseconds(s->idleMs)) {
                s->idleSignalled = true;
                // Posted, not called, because the handler may erase from the map this loop is
                // walking.
                Post({Event::kIdle, handle, {}, {}, 0});
            }
        }
        if (!any) idleTimer.SetEnabled(false);
    }

    void StartConnect(Sock& s, const sockaddr_in& addr) {
        int rc;
        do rc = connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            Connected(s);
        } else if (errno == EINPROGRESS) {
            s.state = Sock::kConnecting;
            UpdateWatch(s);
        } else {
            int err = errno;
            Fail(s, err, std::strerror(err));
        }
    }

    // Runs on the loop's thread. The socket may have been freed during the lookup, in which case
    // the handle finds nothing. The error code passed on here is one of getaddrinfo, not an errno
    // value.
    void Resolved(int handle, int rc, sockaddr_in addr) {
        Sock* s = Find(handle);
        if (!s || s->state != Sock::kResolving) return;
        if (s->resolver.joinable()) s->resolver.join();
        if (rc != 0) {
            Fail(*s, rc, std::string("Host not found: ") + gai_strerror(rc));
            return;
        }
        StartConnect(*s, addr);
    }

    // Looks the name up on a thread of its own, since getaddrinfo blocks. The thread works on
    // copies and touches no record; it only hands the result to the loop through PostFromThread.
    // The first IPv4 address is used.
    void Resolve(Sock& s, const std::string& host, std::uint16_t port) {
        s.state = Sock::kResolving;
        std::weak_ptr<int> alive = token;
        int handle = s.handle;
        s.resolver = std::thread([this, alive, handle, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
            sockaddr_in addr{};
            if (rc == 0) {
                addr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
                addr.sin_port = htons(port);
                freeaddrinfo(res);
            }
            Loop::Main().PostFromThread([this, alive, handle, rc, addr] {
                if (!alive.expired()) Resolved(handle, rc, addr);
            });
        });
    }
};

TNetSockControl::TNetSockControl() : impl_(std::make_unique<Impl>(*this)) {}

TNetSockControl::~TNetSockControl() = default;

// Removes the record at once and without a closed event; events still queued for the handle are
// dropped.
void TNetSockControl::FreeSocket(int socket) { impl_->socks.erase(socket); }

// True means the text was accepted, not that it was sent; a send error follows as events. Before
// the connection stands, the text is refused and not kept.
bool TNetSockControl::PutString(int socket, const std::string& text) {
    Sock* s = impl_->Find(socket);
    if (!s || s->state != Sock::kConnected) return false;
    s->out += text;
    impl_->Flush(*s);
    return true;
}

void TNetSockControl::PostMessage(unsigned msg, std::intptr_t wparam, std::optional<std::string> text) {
    std::weak_ptr<int> alive = impl_->token;
    Loop::Main().Post([alive, this, msg, wparam, text = std::move(text)]() mutable {
        if (!alive.expired()) WndProc(msg, wparam, std::move(text));
    });
}

void TNetSockControl::DoReadLine(int, const std::string&) {}
void TNetSockControl::DoStatus(int, TNetSockEvent) {}
void TNetSockControl::DoAccept(int) {}
void TNetSockControl::WndProc(unsigned, std::intptr_t, std::optional<std::string>) {}

void TNetSockControl::DoError(int socket, int errCode, const std::string& errStr) {
    if (OnError) OnError(*this, socket, errCode, errStr);
}

void TNetSockControl::DoIdleTimeout(int socket, bool& reset) {
    if (OnIdleTimeout) OnIdleTimeout(*this, socket, reset);
}

TNetDataSocket::~TNetDataSocket() {
    if (fd_ >= 0) close(fd_);
}

int TNetDataSocket::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void TNetMultiSockControl::CloseAllSockets() {
    // The handles are copied first because CloseSocket can erase from the map.
    std::vector<int> handles;
    for (auto& [handle, s] : impl_->socks) handles.push_back(handle);
    for (int handle : handles) CloseSocket(handle);
}

// A connecting, connected or adopted socket announces seClosed, and its record lives until that is
// delivered. One that is created, resolving or failed has no connection to announce and is erased
// silently, along with any error event still queued.
void TNetMultiSockControl::CloseSocket(int socket) {
    Sock* s = impl_->Find(socket);
    if (!s) return;
    switch (s->state) {
    case Sock::kConnecting:
    case Sock::kConnected:
    case Sock::kAdopted:
        impl_->Shut(*s, true);
        break;
    case Sock::kClosed:
        break;
    default:
        impl_->socks.erase(socket);
    }
}

bool TNetMultiSockControl::Connected(int socket) const {
    Sock* s = impl_->Find(socket);
    return s && s->state == Sock::kConnected;
}

std::uint64_t TNetMultiSockControl::ReceivedBytes(int socket) const {
    Sock* s = impl_->Find(socket);
    return s ? s->received : 0;
}

unsigned TNetMultiSockControl::GetIdleTimeout(int socket) const {
    Sock* s = impl_->Find(socket);
    return s ? s->idleMs : 0;
}

void TNetMultiSockControl::SetIdleTimeout(int socket, unsigned milliseconds) {
    Sock* s = impl_->Find(socket);
    if (!s) return;
    s->idleMs = milliseconds;
    s->lastActivity = Clock::now();
    s->idleSignalled = false;
    if (milliseconds > 0) impl_->idleTimer.SetEnabled(true);
}

// Takes the descriptor over: Release leaves -1 behind, so the TNetDataSocket destroyed on return
// does not close it. Nothing is read until SetConnected. Gives -1 for a null or already released
// socket.
int TNetMultiSockControl::AddSocket(std::unique_ptr<TNetDataSocket> socket) {
    int fd = socket ? socket->Release() : -1;
    if (fd < 0) return -1;
    return impl_->Add(fd, Sock::kAdopted).handle;
}

void TNetMultiSockControl::SetConnected(int socket) {
    Sock* s = impl_->Find(socket);
    if (s && s->state == Sock::kAdopted) impl_->Connected(*s);
}

void TNetMultiSockControl::SetReceiveMode(int socket, TNetReceiveMode mode) {
    Sock* s = impl_->Find(socket);
    if (!s) return;
    s->mode = mode;
    // Bytes of an unfinished line belong to the stream now. Call SetReceiveStream before this,
    // because Take discards bytes in stream mode while no stream is set.
    if (mode == TNetReceiveMode::rmStream && !s->in.empty()) {
        std::string pending = std::move(s->in);
        s->in.clear();
        impl_->Take(*s, pending.data(), pending.size());
    }
}

void TNetMultiSockControl::SetReceiveStream(int socket, TStream* stream) {
    Sock* s = impl_->Find(socket);
    if (s) s->stream = stream;
}

bool TNetMultiSockControl::GetLocalAddress(int socket, std::string& address, std::uint16_t& port) const {
    Sock* s = impl_->Find(socket);
    return s && SocketAddress(s->fd, false, address, port);
}

bool TNetMultiSockControl::GetPeerAddress(int socket, std::string& address, std::uint16_t& port) const {
    Sock* s = impl_->Find(socket);
    return s && SocketAddress(s->fd, true, address, port);
}

int TNetCustomMultiClient::CreateSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    return impl_->Add(fd, Sock::kCreated).handle;
}

// Accepts "host" or "host:port": "example:8080" gives port 8080, "example" DefaultPort, while
// "example:", "example:80x" and "example:70000" fail. Failures arrive as error events, not as
// exceptions. A numeric address connects directly; anything else goes to the resolver thread.
void TNetCustomMultiClient::ConnectSocket(int socket, const std::string& address) {
    Sock* s = impl_->Find(socket);
    if (!s) return;
    if (s->state != Sock::kCreated) {
        impl_->PostError(socket, EISCONN, "Socket already in use");
        return;
    }
    std::string host = address;
    std::uint16_t port = DefaultPort;
    auto colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        std::string digits = address.substr(colon + 1);
        char* end = nullptr;
        long value = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || value < 1 || value > 65535) {
            impl_->Fail(*s, EINVAL, "Invalid port in \"" + address + "\"");
            return;
        }
        port = static_cast<std::uint16_t>(value);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1)
        impl_->StartConnect(*s, addr);
    else
        impl_->Resolve(*s, host, port);
}

// The outcome is always posted, so the caller has the handle before the first event for it. A bad
// address still returns a handle; -1 means only that no socket could be created.
int TNetCustomMultiClient::Connect(const std::string& address) {
    int socket = CreateSocket();
    if (socket != -1) ConnectSocket(socket, address);
    return socket;
}

// Throws when the address is not numeric IPv4 or cannot be listened on. With port 0 the system
// picks a free port, which GetLocalAddress then tells. The owner must outlive this object, whose
// destructor reaches into the owner's listeners.
TNetListenSocket::TNetListenSocket(TNetSockControl& owner, const std::string& address, std::uint16_t port)
    : owner_(owner) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw Exception("Invalid listening address \"" + address + "\"");
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Exception(std::string("Cannot create listening socket: ") + std::strerror(errno));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0) {
        // errno is saved because close may change it, and the descriptor is closed by hand because
        // a constructor that throws gets no destructor call.
        int err = errno;
        close(fd_);
        fd_ = -1;
        throw Exception("Cannot listen on " + address + ": " + std::strerror(err));
    }
    handle_ = NextHandle();
    auto* impl = owner_.impl_.get();
    int handle = handle_;
    int watch = Loop::Main().AddFd(fd_, POLLIN, [impl, handle](short) {
        auto it = impl->listeners.find(handle);
        if (it == impl->listeners.end()) return;
        // Quiet until the owner has seen this connection, so that one pending connection is one event.
        Loop::Main().ModifyFd(it->second.watch, 0);
        impl->Post({Event::kAccept, handle, {}, {}, 0});
    });
    impl->listeners[handle_] = {fd_, watch};
}

TNetListenSocket::~TNetListenSocket() {
    auto& listeners = owner_.impl_->listeners;
    auto it = listeners.find(handle_);
    if (it != listeners.end()) {
        Loop::Main().RemoveFd(it->second.watch);
        listeners.erase(it);
    }
    // The listener map only lends the descriptor to the event code; this object owns and closes
    // it, after the watch is gone.
    if (fd_ >= 0) close(fd_);
}

bool TNetListenSocket::GetLocalAddress(std::string& address, std::uint16_t& port) const {
    return SocketAddress(fd_, false, address, port);
}

// Meant for DoAccept, one call per event. Null when no connection is waiting, for instance because
// the peer has already given up, or when accepting fails.
std::unique_ptr<TNetDataSocket> TNetListenSocket::Accept() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;  // the 16-byte IPv4 address
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TNetDataSocket>(fd);
}

}  // namespace vek
