// The control-reply reader: the input is what a server sends on the control connection. It arrives over a real
// loopback connection in chunks, so the socket layer's line splitter cuts it as it cuts a server's bytes, and the
// client reacts as it does after a login started with a user name and with its directory tree linked, awaiting the
// greeting. The first byte gives the chunk size (0: everything in one write); what the client sends back is read
// and dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "ftp/NetFtp.h"
#include "platform/loop/Loop.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class Client : public TNetFtpClient {
public:
    // The accepted end of a connection becomes the control connection of a login in progress.
    void Adopt(int fd) {
        FUserName = "u";
        Password = "p";
        ChangeState(psLogin);
        ControlSocket = AddSocket(std::make_unique<vek::TNetDataSocket>(fd));
        AwaitReply("");
        SetConnected(ControlSocket);
    }
};

int g_listener = -1;
sockaddr_in g_address{};

void Drain(int fd) {
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietServiceLog();
    g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    g_address.sin_family = AF_INET;
    g_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof g_address;
    if (bind(g_listener, reinterpret_cast<sockaddr*>(&g_address), sizeof g_address) != 0 ||
        listen(g_listener, 4) != 0 || getsockname(g_listener, reinterpret_cast<sockaddr*>(&g_address), &length) != 0) {
        std::perror("loopback listener");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    const std::string bytes = fuzz::Text(data + 1, size - 1);

    int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(own, reinterpret_cast<sockaddr*>(&g_address), sizeof g_address) != 0) std::abort();
    int server = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) std::abort();

    vek::Loop& loop = vek::Loop::Main();
    {
        Client client;
        TNetFtpDirectoryTree tree;
        client.Notification(&tree, opInsert);
        client.Adopt(own);
        loop.ProcessMessages();
        // A client that has closed the connection ends the sending; so does one that stops reading.
        for (std::size_t at = 0, stalled = 0; at < bytes.size() && stalled < 1000;) {
            ssize_t sent = send(server, bytes.data() + at, std::min(chunk, bytes.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            stalled = sent > 0 ? 0 : stalled + 1;
            if (sent > 0) at += static_cast<std::size_t>(sent);
            loop.ProcessMessages();
            Drain(server);
        }
        // The server closes: the rest of an unfinished line arrives, then the close.
        shutdown(server, SHUT_WR);
        for (int turn = 0; turn < 100 && client.ProcessState() != psClosed; ++turn) {
            loop.ProcessMessages();
            Drain(server);
        }
        loop.ProcessMessages();
    }
    close(server);
    loop.ProcessMessages();
    return 0;
}
