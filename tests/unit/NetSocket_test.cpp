#include "platform/net/NetSocket.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/Loop.h"

using namespace std::chrono_literals;
using vek::Loop;
using vek::TNetSockEvent;

namespace {

// Records every notification as text, in the order delivered.
class Recorder : public vek::TNetCustomMultiClient {
public:
    std::vector<std::string> events;
    bool inCall = false;  // set around socket calls: no event may arrive inside one
    // The hooks run after the event is recorded, so whatever a hook triggers appears later in the
    // list.
    std::function<void(int socket, TNetSockEvent event)> onStatus;
    std::function<void(int socket)> onAccept;
    bool resetIdle = false;

    using vek::TNetSockControl::PostMessage;

    int Progresses() const { return static_cast<int>(std::count(events.begin(), events.end(), "progress")); }
    bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

protected:
    void DoReadLine(int, const std::string& line) override { Note("line:" + line); }
    void DoStatus(int socket, TNetSockEvent event) override {
        Note(event == TNetSockEvent::seConnected ? "connected"
             : event == TNetSockEvent::seClosed  ? "closed"
                                                 : "progress");
        if (onStatus) onStatus(socket, event);
    }
    void DoError(int, int, const std::string&) override { Note("error"); }
    void DoIdleTimeout(int, bool& reset) override {
        Note("idle");
        // Hands the test's choice back to the component: true starts the idle time again, false
        // leaves it expired.
        reset = resetIdle;
    }
    void DoAccept(int socket) override {
        Note("accept");
        if (onAccept) onAccept(socket);
    }
    void WndProc(unsigned msg, std::intptr_t wparam, std::optional<std::string> text) override {
        Note("message:" + std::to_string(msg) + ":" + std::to_string(wparam) + ":" + text.value_or("none"));
    }

private:
    void Note(const std::string& event) {
        EXPECT_FALSE(inCall) << event << " delivered inside a socket call";
        // Progress may come in any number of pieces; one entry stands for a run of them.
        if (event == "progress" && !events.empty() && events.back() == "progress") return;
        events.push_back(event);
    }
};

// A listener on 127.0.0.1 whose accepted connections the server component keeps.
struct Server {
    // Must stay above the listener, which is built with a reference to it and has to be destroyed
    // first.
    Recorder component;
    vek::TNetListenSocket listener{component, "127.0.0.1", 0};
    // Stays -1 until the first accept and afterwards holds the newest connection only.
    int connection = -1;

    Server() {
        // The handle from AddSocket is needed for SetConnected, and without that second call the
        // connection would read nothing. The handler captures this, so a Server must stay where it
        // was built.
        component.onAccept = [this](int) {
            connection = component.AddSocket(listener.Accept());
            component.SetConnected(connection);
        };
    }
    std::string Address() const {
        std::string address;
        std::uint16_t port = 0;
        listener.GetLocalAddress(address, port);
        return address + ":" + std::to_string(port);
    }
};

// Runs the loop, so callbacks are delivered while waiting. An event that does not come fails the
// test after five seconds and does not hang it.
bool RunUntil(const std::function<bool()>& condition) { return Loop::Main().RunUntil(condition, 5s); }

// The count includes the "." and ".." entries and the descriptor opened for the scan itself, so
// only the difference between two calls has a meaning.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

}  // namespace

TEST(NetSocket, LinesKeepTheirLineEndAndEventsComeInOrder) {
    Server server;
    Recorder client;
    client.inCall = true;
    int socket = client.Connect(server.Address());
    client.inCall = false;
    ASSERT_NE(socket, -1);
    ASSERT_TRUE(RunUntil([&] { return server.connection != -1 && client.Connected(socket); }));
    ASSERT_TRUE(RunUntil([&] { return server.component.Connected(server.connection); }));
    // Two lines in one write must come out as two events, and the unfinished tail is delivered
    // only when the connection closes, ahead of the closed event.
    server.component.PutString(server.connection, "220 a\r\n220-b\r\n");
    server.component.PutString(server.connection, "tail without end");
    server.component.CloseSocket(server.connection);
    ASSERT_TRUE(RunUntil([&] { return client.Has("closed"); }));
    // Progress comes with each read, so anywhere between the lines.
    std::vector<std::string> seen;
    std::copy_if(client.events.begin(), client.events.end(), std::back_inserter(seen),
                 [](const std::string& e) { return e != "progress"; });
    EXPECT_EQ(seen, (std::vector<std::string>{"connected", "line:220 a\r\n", "line:220-b\r\n",
                                             "line:tail without end", "closed"}));
    EXPECT_TRUE(client.Has("progress"));
    EXPECT_FALSE(client.Connected(socket));
    // The side that closes is told as well, not just its peer.
    EXPECT_TRUE(server.component.Has("closed"));
}

// Counted as read, whether or not the line has reached the component yet.
TEST(NetSocket, ReceivedBytesCountWhatWasRead) {
    Server server;
    Recorder client;
    int socket = client.Connect(server.Address());
    ASSERT_TRUE(RunUntil([&] { return server.connection != -1 && client.Connected(socket); }));
    ASSERT_TRUE(RunUntil([&] { return server.component.Connected(server.connection); }));
    EXPECT_EQ(client.ReceivedBytes(socket), 0u);
    server.component.PutString(server.connection, "220 a\r\npart");
    ASSERT_TRUE(RunUntil([&] { return client.ReceivedBytes(socket) == 11; }));
    EXPECT_EQ(client.ReceivedBytes(-5), 0u);
}

TEST(NetSocket, StreamModeWritesEveryByteIntoTheStream) {
    Recorder serverComponent;
    vek::TNetListenSocket listener(serverComponent, "127.0.0.1", 0);
    std::string data;
    for (int i = 0; i < 3000000; ++i) data += static_cast<char>('a' + i % 26);
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // CR, LF, zero and "tail" make 7.
    data += std::string("\r\n\0tail", 7);
    // The server writes from a thread of its own, blocking, so that the client's reads pace it.
    std::thread writer;
    serverComponent.onAccept = [&](int) {
        // Release hands the descriptor over to the thread, which closes it when done.
        int fd = listener.Accept()->Release();
        writer = std::thread([fd, &data] {
            // On a non-blocking descriptor, write would fail as soon as the buffer is full, and
            // the loop below would take that for the end.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (std::size_t done = 0; done < data.size();) {
                ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    };
    Recorder client;
    vek::TMemoryStream stream;
    client.onStatus = [&](int socket, TNetSockEvent event) {
        if (event != TNetSockEvent::seConnected) return;
        // Set on the connected event, before data is read; otherwise the first bytes would be
        // delivered as lines.
        client.SetReceiveMode(socket, vek::TNetReceiveMode::rmStream);
        client.SetReceiveStream(socket, &stream);
    };
    std::string address;
    std::uint16_t port = 0;
    listener.GetLocalAddress(address, port);
    client.Connect(address + ":" + std::to_string(port));
    bool closed = RunUntil([&] { return client.Has("closed"); });
    // Comes before the assertion because a failed ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the program. The thread also reads data by reference.
    if (writer.joinable()) writer.join();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(stream.DataString() == data);
    // No line event appears although the data holds a CR LF: stream mode does not look for lines.
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "progress", "closed"}));
}

TEST(NetSocket, FailuresOfAConnectionAttemptArriveLaterAsErrorsAlone) {
    Recorder client;
    // A port nothing listens on: take a listener's and close it.
    std::string refused;
    {
        Server gone;
        refused = gone.Address();
    }
    // Three ways to fail: a refused connection, a port above 65535 and a host name that does not
    // resolve.
    for (const std::string& address : {refused, std::string("127.0.0.1:99999"), std::string("no-such-host.invalid:21")}) {
        SCOPED_TRACE(address);
        client.events.clear();
        client.inCall = true;
        int socket = client.CreateSocket();
        client.ConnectSocket(socket, address);
        client.inCall = false;
        // The handle is valid even if the address is bad; the failure is reported only through the
        // loop.
        ASSERT_NE(socket, -1);
        ASSERT_TRUE(RunUntil([&] { return client.Has("error"); }));
        // One more turn of the loop, so that a closed event following the error would be caught.
        Loop::Main().ProcessMessages();
        EXPECT_EQ(client.events, (std::vector<std::string>{"error"}));
        EXPECT_FALSE(client.Connected(socket));
        client.FreeSocket(socket);
    }
}

TEST(NetSocket, HostNamesAndTheDefaultPortAreResolved) {
    Server server;
    std::string address = server.Address();
    Recorder client;
    // The address used below has no port, so the connection can succeed only if this default is
    // applied.
    client.DefaultPort = static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
    int socket = client.CreateSocket();
    client.ConnectSocket(socket, "localhost");
    ASSERT_TRUE(RunUntil([&] { return client.Connected(socket); }));
    std::string local;
    std::uint16_t port = 0;
    ASSERT_TRUE(client.GetLocalAddress(socket, local, port));
    EXPECT_EQ(local, "127.0.0.1");
    // The client's own port is picked by the system, so only its presence can be checked, while
    // the peer's port must be the listener's.
    EXPECT_NE(port, 0);
    ASSERT_TRUE(client.GetPeerAddress(socket, local, port));
    EXPECT_EQ(std::to_string(port), address.substr(address.find(':') + 1));
}

TEST(NetSocket, IdleTimeOutFiresOnceUntilDataMovesOrItIsReset) {
    Server server;
    Recorder client;
    int socket = client.Connect(server.Address());
    ASSERT_TRUE(RunUntil([&] { return client.Connected(socket); }));
    client.SetIdleTimeout(socket, 200);
    EXPECT_EQ(client.GetIdleTimeout(socket), 200u);
    auto start = Loop::Clock::now();
    ASSERT_TRUE(RunUntil([&] { return client.Has("idle"); }));
    auto waited = Loop::Clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1200ms);
    // A condition that is never true makes this a plain timed run. It lasts more than five idle
    // periods, yet the event must not repeat.
    Loop::Main().RunUntil([] { return false; }, 1100ms);
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "idle"), 1);

    client.resetIdle = true;
    server.component.PutString(server.connection, "x\r\n");
    // One event is already recorded. The new data starts the idle time again and leads to the
    // second, and the reset granted there leads to the third.
    ASSERT_TRUE(RunUntil([&] { return std::count(client.events.begin(), client.events.end(), "idle") == 3; }));
}

TEST(NetSocket, OwnMessagesAreHandledInOrderWithSocketEvents) {
    Server server;
    Recorder client;
    client.onStatus = [&](int, TNetSockEvent event) {
        if (event == TNetSockEvent::seConnected) client.PostMessage(4764, 7, std::string("posted"));
    };
    int socket = client.Connect(server.Address());
    // Posted before the loop runs, so it is handled ahead of the connected event. The message
    // posted inside the connected handler joins the queue and comes right after that event.
    client.PostMessage(1, 0, std::nullopt);
    ASSERT_TRUE(RunUntil([&] { return client.Connected(socket) && server.connection != -1; }));
    ASSERT_TRUE(RunUntil([&] { return server.component.Connected(server.connection); }));
    server.component.PutString(server.connection, "line\r\n");
    ASSERT_TRUE(RunUntil([&] { return client.Has("line:line\r\n"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"message:1:0:none", "connected", "message:4764:7:posted",
                                                       "line:line\r\n", "progress"}));
}

TEST(NetSocket, LocalCloseAnnouncesItselfAndFreeSocketSilencesTheSocket) {
    Server server;
    Recorder client;
    int socket = client.Connect(server.Address());
    ASSERT_TRUE(RunUntil([&] { return client.Connected(socket); }));
    client.inCall = true;
    client.CloseAllSockets();
    client.inCall = false;
    // The state changes at once, but the closed event waits for the loop.
    EXPECT_FALSE(client.Connected(socket));
    ASSERT_TRUE(RunUntil([&] { return client.Has("closed"); }));

    // Remembered because the next accept overwrites server.connection, and the change is the sign
    // that it has happened.
    int first = server.connection;
    int second = client.Connect(server.Address());
    ASSERT_TRUE(RunUntil([&] { return client.Connected(second) && server.connection != first; }));
    ASSERT_TRUE(RunUntil([&] { return server.component.Connected(server.connection); }));
    client.events.clear();
    server.component.PutString(server.connection, "dropped\r\n");
    server.component.CloseSocket(server.connection);
    // Freed while a line and a close are on their way; neither may reach the component any more.
    client.FreeSocket(second);
    Loop::Main().RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(client.events.empty());
    // A freed handle is answered with false.
    EXPECT_FALSE(client.PutString(second, "x"));
}

TEST(NetSocket, AcceptedSocketsReadNothingBeforeTheyAreMarkedConnected) {
    Recorder server;
    vek::TNetListenSocket listener(server, "127.0.0.1", 0);
    std::string address;
    std::uint16_t port = 0;
    ASSERT_TRUE(listener.GetLocalAddress(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(port, 0);
    int accepted = -1;
    server.onAccept = [&](int socket) {
        // The callback gets the listener's handle, not the new connection's; that one comes from
        // Accept.
        EXPECT_EQ(socket, listener.Handle());
        accepted = server.AddSocket(listener.Accept());
    };
    Recorder client;
    int socket = client.Connect(address + ":" + std::to_string(port));
    ASSERT_TRUE(RunUntil([&] { return accepted != -1 && client.Connected(socket); }));
    client.PutString(socket, "early\r\n");
    // Gives the early line time to arrive, so its absence from the events shows that it was left
    // unread.
    Loop::Main().RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(server.events, (std::vector<std::string>{"accept"}));
    EXPECT_FALSE(server.Connected(accepted));
    // Reading starts here, and the line that was waiting is delivered, not lost.
    server.SetConnected(accepted);
    ASSERT_TRUE(RunUntil([&] { return server.Has("line:early\r\n"); }));
    EXPECT_EQ(server.events, (std::vector<std::string>{"accept", "connected", "line:early\r\n", "progress"}));
}

TEST(NetSocket, DescriptorsGoWithTheirComponent) {
    Loop::Main().ProcessMessages();  // the loop's own descriptor exists before the count
    int before = OpenDescriptors();
    {
        Server server;
        Recorder client;
        int socket = client.Connect(server.Address());
        ASSERT_TRUE(RunUntil([&] { return client.Connected(socket) && server.connection != -1; }));
    }
    // Lets the loop finish anything still queued before the descriptors are counted again.
    Loop::Main().ProcessMessages();
    EXPECT_EQ(OpenDescriptors(), before);
}
