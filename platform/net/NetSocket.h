// The socket layer of the FTP client: non-blocking, close-on-exec TCP sockets driven by the main loop.
//
// A component owns its sockets and names each by a handle that is never reused. Every event of a socket
// (connected, a line received, progress, closed, an error, an idle time-out, a pending connection) is posted to
// the main loop and reaches the component's virtual notifications after the socket call or the poll step that
// produced it has returned. The component's own messages (PostMessage) go into the same queue, so both are
// handled on the main thread in the order in which they were queued. A socket starts reading only once its
// connected event has been delivered, so a receive mode chosen in that event applies from the first byte.
//
// Events of one socket come in the order connected, progress..., closed. Closing a connected socket locally
// (CloseSocket, CloseAllSockets) also delivers its closed event; FreeSocket forgets a socket and drops its
// pending events. An error on a connected socket is followed by its closed event; a failed connection attempt
// (name look-up included) delivers the error alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/Stream.h"

namespace vek {

enum class TNetSockEvent { seConnected, seClosed, seProgress };
// Line mode delivers each line with its CR LF; stream mode writes every byte into the socket's stream.
enum class TNetReceiveMode { rmLine, rmStream };

class TNetListenSocket;
class TNetMultiSockControl;

class TNetSockControl {
public:
    TNetSockControl();
    virtual ~TNetSockControl();
    TNetSockControl(const TNetSockControl&) = delete;
    TNetSockControl& operator=(const TNetSockControl&) = delete;

    // Fired by the inherited DoError and DoIdleTimeout.
    std::function<void(TNetSockControl& sender, int socket, int errCode, const std::string& errStr)> OnError;
    std::function<void(TNetSockControl& sender, int socket, bool& reset)> OnIdleTimeout;

    // Closes the socket and forgets it: no further event of it is delivered.
    void FreeSocket(int socket);
    // Sends the text as it stands; what the socket cannot take now is sent as it drains. False when the socket
    // is unknown or not connected.
    bool PutString(int socket, const std::string& text);

    // Queues a message for the component's own WndProc, in order with the socket events. The text is the
    // message's copy, or none.
    void PostMessage(unsigned msg, std::intptr_t wparam, std::optional<std::string> text);

    // Bytes read by one readiness of a socket in stream mode at most, in reads of a fixed buffer.
    static constexpr std::size_t kReadBufferSize = 256 * 1024;
    static constexpr int kReadsPerReadiness = 8;
    // The period on which idle time-outs are tested.
    static constexpr unsigned kIdleTickMs = 500;

protected:
    virtual void DoReadLine(int socket, const std::string& line);
    virtual void DoStatus(int socket, TNetSockEvent event);
    virtual void DoError(int socket, int errCode, const std::string& errStr);
    // reset set True restarts the idle period; left False, the socket times out again only after data moved.
    virtual void DoIdleTimeout(int socket, bool& reset);
    // A connection is pending on the listening socket of that handle.
    virtual void DoAccept(int socket);
    virtual void WndProc(unsigned msg, std::intptr_t wparam, std::optional<std::string> text);

    struct Impl;
    std::unique_ptr<Impl> impl_;

private:
    friend class TNetListenSocket;
};

// An accepted connection that has not joined a component's sockets yet.
class TNetDataSocket {
public:
    explicit TNetDataSocket(int fd) : fd_(fd) {}
    ~TNetDataSocket();
    TNetDataSocket(const TNetDataSocket&) = delete;
    TNetDataSocket& operator=(const TNetDataSocket&) = delete;
    int Release();

private:
    int fd_;
};

class TNetMultiSockControl : public TNetSockControl {
public:
    // Closes every socket; each connected one delivers its closed event.
    void CloseAllSockets();
    // Closes one socket; a connected or connecting one delivers its closed event.
    void CloseSocket(int socket);
    bool Connected(int socket) const;
    // The bytes read from the socket so far, also those whose events have not been delivered yet.
    std::uint64_t ReceivedBytes(int socket) const;
    unsigned GetIdleTimeout(int socket) const;
    // 0 switches the time-out off; a new value starts a new idle period.
    void SetIdleTimeout(int socket, unsigned milliseconds);
    // Adopts an accepted connection; returns its handle. It reads nothing before SetConnected.
    int AddSocket(std::unique_ptr<TNetDataSocket> socket);
    // Marks an adopted socket connected; its connected event follows.
    void SetConnected(int socket);
    void SetReceiveMode(int socket, TNetReceiveMode mode);
    // The stream (not owned) that a socket in stream mode writes into; none discards the bytes.
    void SetReceiveStream(int socket, TStream* stream);
    // The socket's local IPv4 address in dotted form and its port (getsockname).
    bool GetLocalAddress(int socket, std::string& address, std::uint16_t& port) const;
    // The address and port of the socket's peer (getpeername).
    bool GetPeerAddress(int socket, std::string& address, std::uint16_t& port) const;
};

class TNetCustomMultiClient : public TNetMultiSockControl {
public:
    std::uint16_t DefaultPort = 0;

    // A new, unconnected socket; -1 on failure.
    int CreateSocket();
    // Starts connecting to "host" or "host:port" (DefaultPort when none is given). Failures, of the name
    // look-up too, are delivered later through DoError.
    void ConnectSocket(int socket, const std::string& address);
    // CreateSocket and ConnectSocket in one step; -1 when no socket could be made.
    int Connect(const std::string& address);
};

// A listening socket on a local IPv4 address; port 0 lets the system choose one. Pending connections are
// announced to the owner's DoAccept with this socket's handle. Destroy it before its owner.
class TNetListenSocket {
public:
    // Raises Exception when the socket cannot be made, bound or listened on.
    TNetListenSocket(TNetSockControl& owner, const std::string& address, std::uint16_t port);
    ~TNetListenSocket();
    TNetListenSocket(const TNetListenSocket&) = delete;
    TNetListenSocket& operator=(const TNetListenSocket&) = delete;

    int Handle() const { return handle_; }
    bool GetLocalAddress(std::string& address, std::uint16_t& port) const;
    // The pending connection, or none when accept failed.
    std::unique_ptr<TNetDataSocket> Accept();

private:
    TNetSockControl& owner_;
    int fd_ = -1;
    int handle_ = -1;
};

}  // namespace vek
