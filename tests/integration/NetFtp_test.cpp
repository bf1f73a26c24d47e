// The FTP client and its data module against real and scripted servers, driven the way the FTP source driver
// drives them: arm a timer, start the operation, pump the main loop until a flag of the module is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ftp/DMFtpClientUnit.h"
#include "platform/loop/Loop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/ScopedDelays.h"
#include "tests/support/ServiceLogFolder.h"

using namespace std::chrono_literals;
using ftptest::PyFtpdServer;
using ftptest::ScriptedFtpServer;

namespace {

// Exercises the FTP client from login to logout and compares the local files, status and error
// codes, log entries and the commands the server received. Driver starts an operation and then
// runs the main loop until the module or the client reports its end. Its lists of codes grow over
// its whole life, so a check covers everything since the Driver was made. Real servers show a
// complete exchange, while scripted ones fix the order and timing of replies and data that a real
// server would leave to chance. FtpTest supplies the log and the work folder.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The waits of the source driver, one per operation.
class Driver {
public:
    TDMFtpClient dm;
    TNetFtpClient& client() { return *dm.NetFtpClient; }
    // Codes are added in order of arrival and not cleared between operations, so Saw tells that a
    // status came at some time, not that the latest operation raised it.
    std::vector<TNetFtpStatusCode> statuses;
    std::vector<int> errors;

    Driver() {
        // The module handles the status event; the test listens beside it.
        auto moduleHandler = dm.NetFtpClient->OnFtpStatus;
        // Assigning the event replaces the module's handler, so a copy was taken first and is
        // called from here; without it the module would no longer react to a status. The lambda
        // holds this, so a Driver must stay where it was made.
        dm.NetFtpClient->OnFtpStatus = [this, moduleHandler](TNetCustomFtpClient* sender, TNetFtpStatusCode code,
                                                             const std::string& info) {
            statuses.push_back(code);
            moduleHandler(sender, code, info);
        };
        dm.NetFtpClient->OnFtpError = [this](TNetCustomFtpClient*, int code, const std::string&) {
            errors.push_back(code);
        };
    }

    // Bounds a wait to 60 s so that a lost event fails the test instead of hanging it. The
    // assertion leaves only Pump; the caller goes on after a failed wait.
    static void Pump(const std::function<bool()>& done) {
        ASSERT_TRUE(vek::Loop::Main().RunUntil(done, 60s)) << "the wait did not end";
    }

    bool Login(const std::string& address, const std::string& user, const std::string& password) {
        dm.EnableTimer();
        client().Login(address, user, password, "");
        Pump([&] { return dm.Finished || Ended(); });
        return client().Connected() && !Ended();
    }
    bool Ended() { return !client().SessionFailure().empty(); }
    // The folder change is not awaited; the listing that follows it is.
    bool ChangeDirAndList(const std::string& folder) {
        client().ChangeDir(folder);
        dm.EnableDirsTimer();
        Pump([&] { return dm.DirsFinished || dm.DirsTimedOut; });
        return dm.DirsFinished;
    }
    bool Get(const std::string& remote, const std::string& local) {
        dm.EnableTimer();
        if (!client().Retrieve(remote, local, rmReplace, 0)) {
            dm.DisableTimer();
            return false;
        }
        Pump([&] { return dm.Finished || dm.TimedOut; });
        return !dm.TimedOut;
    }
    void Remove(const std::string& remote) {
        dm.EnableTimer();
        client().Delete(remote);
        Pump([&] { return dm.Finished; });
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < dm.NetFtpDirTree->FileList.Count(); ++i)
            names.push_back(dm.NetFtpDirTree->FileList[i].FileName);
        return names;
    }
    bool Saw(TNetFtpStatusCode code) const { return std::find(statuses.begin(), statuses.end(), code) != statuses.end(); }
};

// Whether something listens on the address of a PORT argument "h1,h2,h3,h4,p1,p2".
bool Listening(const std::string& argument) {
    unsigned h[4], p[2];
    if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(p[0] * 256 + p[1]));
    address.sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return up;
}

// The expected entries appear in this order, with anything between them.
::testing::AssertionResult InOrder(const std::vector<std::string>& entries, const std::vector<std::string>& expected) {
    auto at = entries.begin();
    for (const std::string& e : expected) {
        // Entries must match as a whole. The search goes on behind the last match, so an entry
        // expected twice has to occur twice, such as the two replies with code 200 before a
        // listing.
        at = std::find(at, entries.end(), e);
        if (at == entries.end()) return ::testing::AssertionFailure() << "missing or out of order: " << e;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class FtpTest : public ::testing::Test {
protected:
    // Local gives the Windows path that the client is told, LocalPath the place under the log
    // folder where that file is found on disk. A download to c:\work\a.txt is read back from
    // work/a.txt.
    std::string Local(const std::string& name) { return "c:\\work\\" + name; }
    std::filesystem::path LocalPath(const std::string& name) { return log.Path() / "work" / name; }
    // The download creates the file but not its folder, so the folder is made beforehand.
    void SetUp() override { std::filesystem::create_directories(log.Path() / "work"); }

    ServiceLogFolder log;
};

}  // namespace

TEST_F(FtpTest, CompleteExchangeWithARealServer) {
    PyFtpdServer server;
    server.AddFile("in/a.txt", "hello\r\nworld\r\n");
    server.AddFile("in/empty.txt", "");
    server.AddFile("in/.hidden", "x");
    server.AddFolder("in/sub");

    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), server.User(), server.Password()));
    EXPECT_FALSE(driver.dm.TimedOut);
    auto entries = log.Entries();
    // The first eleven entries must match exactly and without gaps. The minimum keeps the copy
    // inside a shorter log, which then fails the comparison instead of being read past its end.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + std::min<std::size_t>(entries.size(), 11)),
              (std::vector<std::string>{"Login procedure started.", "Result initialised.", "Changing state to psLogin.",
                                        "Process Reply  - Code(220)", "Process Reply  - Code(331)",
                                        "Process Reply  - Code(230)", "Calling TNetCustomFtpClient.DoFtpStatus",
                                        "Code=2", "Entering NetFtpClientFtpStatus", "StatusCode=2",
                                        "vek logged on to " + server.Address()}));

    // The folder is given with a backslash and kept that way in CurrentDir, while the server is
    // sent CWD /in, as the transcript below shows.
    ASSERT_TRUE(driver.ChangeDirAndList("\\in"));
    EXPECT_EQ(driver.dm.NetFtpDirTree->DirectoryStyle, dsUnix);
    EXPECT_EQ(driver.dm.NetFtpDirTree->CurrentDir, "\\in");
    // The order of a listing is up to the server, so the names are sorted before comparing. The
    // .hidden file is not among them.
    auto names = driver.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty.txt", "sub"}));
    // Follows one folder change through the log: 215 answers SYST, 250 answers CWD and raises
    // status 4, 257 answers PWD and raises status 5, which starts the listing. The two 200s answer
    // PORT and TYPE A, 125 opens the data transfer, and status 7 reports the list and stops its
    // timer.
    EXPECT_TRUE(InOrder(log.Entries(),
                        {"Process Reply  - Code(215)", "Process Reply  - Code(250)", "Calling TNetCustomFtpClient.DoFtpStatus",
                         "Code=4", "Changing state to psIdle", "Entering NetFtpClientFtpStatus", "StatusCode=4",
                         "fscComplete", "Process Reply  - Code(257)", "Calling TNetCustomFtpClient.DoFtpStatus",
                         "Code=5", "Changing state to psIdle", "DirectoryTree.AddDirectoryNode", "ChangeState(psDir);",
                         "DoListDir", "Entering NetFtpClientFtpStatus", "StatusCode=5", "fscCurrentDir",
                         "Process Reply  - Code(200)", "Process Reply  - Code(200)", "Process Reply  - Code(125)",
                         "[DIR_RECEIVED] PopulateFileList", "Calling TNetCustomFtpClient.DoFtpStatus", "Code=7",
                         "Changing state to psIdle", "fscDirList", "DataShutDown", "Entering NetFtpClientFtpStatus",
                         "StatusCode=7", "Calling DisableDirsTimer"}));

    // Starts the log afresh so that the entries searched below belong to this download.
    log.Clear();
    ASSERT_TRUE(driver.Get("a.txt", Local("a.txt")));
    EXPECT_EQ(ReadFile(LocalPath("a.txt")), "hello\r\nworld\r\n");
    EXPECT_TRUE(InOrder(log.Entries(),
                        {"Retrieving file(s)...", "  RemotePathName=a.txt", "  LocalPathName=" + Local("a.txt"),
                         "  RetrieveMode=1", "  RestartAt=0", "Changing state to psGet.", "FRemoteFile=a.txt",
                         "FLocalFile=" + Local("a.txt"), "Pushing command...", "Command pushed.",
                         "File \"" + Local("a.txt") + "\" doesn't exist. Recreating.", "Recreated.", "Closed.",
                         "Replacing...", "Not in Passive Mode.", "Process Reply  - Code(200)",
                         "Process Reply  - Code(200)", "Process Reply  - Code(125)", "Code=9",
                         "Calling TNetCustomFtpClient.DoFtpStatus", "Code=10", "Changing state to psIdle",
                         "Code=fscTransferOk", "DataShutDown", "Entering NetFtpClientFtpStatus", "StatusCode=10",
                         "fscTransferOK"}));
    // Checked apart from the long sequence because the 226 comes over the control connection and
    // can fall anywhere among the entries of the data connection. Only its place before the
    // completion is fixed.
    EXPECT_TRUE(InOrder(log.Entries(), {"Process Reply  - Code(226)", "Code=fscTransferOk"}));

    // No byte arrives for an empty file, yet it must complete and leave a local file of length 0.
    ASSERT_TRUE(driver.Get("empty.txt", Local("empty.txt")));
    EXPECT_TRUE(std::filesystem::exists(LocalPath("empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(LocalPath("empty.txt")), 0u);

    log.Clear();
    driver.Remove("a.txt");
    EXPECT_FALSE(driver.dm.TimedOut);
    EXPECT_FALSE(std::filesystem::exists(server.Root() / "in" / "a.txt"));
    EXPECT_TRUE(InOrder(log.Entries(), {"Process Reply  - Code(250)", "Code=4", "StatusCode=4", "fscComplete"}));

    log.Clear();
    EXPECT_TRUE(driver.client().Logout());
    // Logout returns before the connection is closed, so both the closed state and the close
    // status are awaited.
    Driver::Pump([&] { return driver.client().ProcessState() == psClosed && driver.Saw(fscClose); });
    EXPECT_TRUE(InOrder(log.Entries(), {"Process Reply  - Code(221)", "Code=0", "StatusCode=0", "Connection closed."}));
    EXPECT_FALSE(driver.client().Connected());

    auto transcript = server.Transcript();
    // The last two numbers of PORT encode a data port that differs from run to run, so the command
    // is cut down to its name.
    for (auto& line : transcript)
        if (line.rfind("PORT 127,0,0,1,", 0) == 0) line = "PORT";
    // The folder change was asked for right after the login, so CWD goes out ahead of PWD and just
    // one PWD is sent. Each transfer has a PORT and TYPE A of its own.
    EXPECT_EQ(transcript, (std::vector<std::string>{"USER vek", "PASS", "SYST", "CWD /in", "PWD", "PORT", "TYPE A",
                                                    "LIST", "PORT", "TYPE A", "RETR a.txt", "PORT", "TYPE A",
                                                    "RETR empty.txt", "DELE a.txt", "QUIT"}));
    EXPECT_EQ(log.Text().find(server.Password()), std::string::npos);
}

TEST_F(FtpTest, LargeDownloadArrivesWhole) {
    PyFtpdServer server;
    // Text with CR LF line ends: transfer type A leaves it as it is.
    std::string data;
    // Adds lines until the text reaches 40 MiB. The running number makes the lines differ, so a
    // lost, repeated or swapped block shows in the comparison.
    for (int i = 0; data.size() < 40u * 1024 * 1024; ++i) data += "line " + std::to_string(i) + " of a partner file\r\n";
    server.AddFile("big.bin", data);
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), server.User(), server.Password()));
    ASSERT_TRUE(driver.ChangeDirAndList("\\"));
    ASSERT_TRUE(driver.Get("big.bin", Local("big.bin")));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts of 40 MiB.
    EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == data);
    EXPECT_TRUE(driver.Saw(fscProgress));
    EXPECT_EQ(driver.client().ProcessState(), psIdle);
}

TEST_F(FtpTest, AMissingFolderListsNothing) {
    PyFtpdServer server;
    server.AddFile("top.txt", "t");
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), server.User(), server.Password()));
    // Called directly and not through ChangeDirAndList, because the refused change brings no list
    // for that helper to wait for.
    driver.client().ChangeDir("/no/such/folder");
    driver.dm.EnableDirsTimer();
    // The PWD that followed the login answers after the refusal: it reports the folder the server stayed in.
    Driver::Pump([&] { return driver.Saw(fscCurrentDir); });
    EXPECT_EQ(driver.client().FolderChange(), TNetFtpClient::fcRefused);
    // A search from position 0 backwards can only match at the start, so this checks that the kept
    // reply begins with the code and a blank.
    EXPECT_EQ(driver.client().FolderRefusal().rfind("550 ", 0), 0u);
    EXPECT_EQ(driver.errors, (std::vector<int>{550}));
    auto text = log.Text();
    EXPECT_NE(text.find("[FTP_ERROR] Code(550) Text (550 "), std::string::npos);
    EXPECT_NE(text.find("Not listing \"/\": not the folder asked for"), std::string::npos);
    EXPECT_FALSE(driver.Saw(fscDirList));
}

TEST_F(FtpTest, ARefusedLoginKeepsTheConnectionAndEndsTheWaitByItsTimeOut) {
    PyFtpdServer server;
    // pyftpdlib answers a wrong password after 3 s.
    vektest::ScopedDelays delays({.FtpOperationTimer = 5000});
    Driver driver;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(driver.Login(server.Address(), server.User(), "wrong password"));
    // Leaves 100 ms of slack for the timer. An end after 3 s would mean that the refusal had ended
    // the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_TRUE(driver.dm.TimedOut);
    EXPECT_EQ(driver.client().ProcessState(), psLogin);
    EXPECT_EQ(driver.errors, (std::vector<int>{530}));
    EXPECT_TRUE(driver.statuses.empty());
}

TEST_F(FtpTest, ARefusedOrUnknownServerRaisesNoStatus) {
    std::string refused;
    {
        // The server is started and stopped again to get an address on which nothing listens any
        // more.
        PyFtpdServer gone;
        refused = gone.Address();
    }
    // Names under .invalid are reserved and do not resolve, so the second address fails at the
    // name lookup and the first at connecting.
    for (const std::string& address : {refused, std::string("no-such-host.invalid")}) {
        SCOPED_TRACE(address);
        Driver driver;
        int loginErrors = 0;
        driver.client().OnFtpLoginError = [&](TNetCustomFtpClient*, int, const std::string&) { ++loginErrors; };
        // Login returns true because the attempt has started; its failure comes later, through
        // OnFtpLoginError.
        EXPECT_TRUE(driver.client().Login(address, "vek", "x", ""));
        Driver::Pump([&] { return loginErrors > 0; });
        EXPECT_EQ(driver.client().ProcessState(), psClosed);
        EXPECT_FALSE(driver.client().Connected());
        // The condition is never true, so this simply runs the loop for 200 ms and gives a late
        // status the chance to show itself.
        vek::Loop::Main().RunUntil([] { return false; }, 200ms);
        EXPECT_TRUE(driver.statuses.empty());
        EXPECT_FALSE(driver.dm.Finished);
    }
}

TEST_F(FtpTest, NamesWithBlanksAreListedAndFetchedAsTheyStand) {
    // A blank in front, a blank at the end, two blanks in a row, and an arrow that a Unix listing
    // also uses for links. The names stand in sorted order, so the sorted listing can be compared
    // with them directly.
    const std::vector<std::string> names = {" lead.txt", "arrow -> x.txt", "trail.txt ", "two  spaces.txt"};
    PyFtpdServer server;
    // Each file contains its own name, so the content tells whether the right one was fetched.
    for (const std::string& name : names) server.AddFile("in/" + name, name);

    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), server.User(), server.Password()));
    ASSERT_TRUE(driver.ChangeDirAndList("/in"));
    auto listed = driver.Names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Local files are numbered, so the blanks matter only in the remote name.
        std::string local = "f" + std::to_string(i);
        ASSERT_TRUE(driver.Get(names[i], Local(local)));
        EXPECT_EQ(ReadFile(LocalPath(local)), names[i]);
    }
}

// ---- scripted servers ----

namespace {

// In a script a line starts with the command it answers, or with greet for the moment of
// connecting, followed by the reply. Bars separate further steps of the same answer.
const char* kLogin =
    "greet 220 Scripted server ready\n"
    "USER 331 Password required\n"
    "PASS 230 Logged in\n";

// Returns the received commands with the changing port numbers taken out of PORT, so that they can
// be compared as fixed texts.
std::vector<std::string> Commands(const ScriptedFtpServer& server) {
    auto transcript = server.Transcript();
    for (auto& line : transcript)
        if (line.rfind("PORT 127,0,0,1,", 0) == 0) line = "PORT";
    return transcript;
}

}  // namespace

TEST_F(FtpTest, DosServerListingIsParsedAsDos) {
    // The doubled backslashes put \r\n into the script as written characters, because a real line
    // end would end the script line. The listing has one folder, with a blank in its name, and one
    // file of 1234 bytes.
    ScriptedFtpServer server(std::string(kLogin) +
                             "SYST 215 Windows_NT\n"
                             "CWD 250 CWD command successful.\n"
                             "PWD 257 \"/in\" is current directory.\n"
                             "LIST 125 Data connection already open | data-text 03-01-20  10:15AM       <DIR>          "
                             "Old Reports\\r\\n03-01-20  10:16AM                 1234 a.txt\\r\\n | 226 Transfer complete.\n");
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    ASSERT_TRUE(driver.ChangeDirAndList("\\in"));
    EXPECT_EQ(driver.dm.NetFtpDirTree->DirectoryStyle, dsDos);
    // Asserted, not just expected, because the entries 0 and 1 are read next.
    ASSERT_EQ(driver.dm.NetFtpDirTree->FileList.Count(), 2);
    EXPECT_EQ(driver.dm.NetFtpDirTree->FileList[0].FileName, "Old Reports");
    EXPECT_EQ(driver.dm.NetFtpDirTree->FileList[0].FileType, ekDirectory);
    EXPECT_EQ(driver.dm.NetFtpDirTree->FileList[1].FileName, "a.txt");
    EXPECT_EQ(driver.dm.NetFtpDirTree->FileList[1].Size, 1234);
    EXPECT_EQ(Commands(server),
              (std::vector<std::string>{"USER u", "PASS p", "SYST", "CWD /in", "PWD", "PORT", "TYPE A", "LIST"}));
}

TEST_F(FtpTest, VmsServerFolderAndListing) {
    // The listing has a heading, blank lines and a total, none of which may become an entry. In
    // 12/36 the first number is the blocks used and the second the blocks allocated.
    ScriptedFtpServer server(std::string(kLogin) +
                             "SYST 215 VMS system type.\n"
                             "CWD 250 CWD command successful.\n"
                             "PWD 257 \"DISK1:[MAIN.SUB]\" is current directory.\n"
                             "LIST 150 Opening | data-text DISK1:[MAIN.SUB]\\r\\n\\r\\nREPORT.TXT;2  12/36  "
                             "1-MAR-2020 10:15:00.00  [STAFF,SMITH]  (RWED,RWED,RE,)\\r\\nOLD.DIR;1 1/3 1-MAR-2020 "
                             "10:15:00.00 [STAFF,SMITH] (RWE,RWE,RE,E)\\r\\n\\r\\nTotal of 2 files, 13/39 blocks.\\r\\n | "
                             "226 Done\n");
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    ASSERT_TRUE(driver.ChangeDirAndList("[.SUB]"));
    EXPECT_EQ(driver.dm.NetFtpDirTree->DirectoryStyle, dsVms);
    // Of DISK1:[MAIN.SUB] the last part is kept as the current folder.
    EXPECT_EQ(driver.dm.NetFtpDirTree->CurrentDir, "SUB");
    // The version after the semicolon is cut off, and a folder also loses its .DIR: OLD.DIR;1
    // becomes OLD.
    EXPECT_EQ(driver.Names(), (std::vector<std::string>{"REPORT.TXT", "OLD"}));
    // 12 used blocks of 512 bytes are 6144 bytes.
    EXPECT_EQ(driver.dm.NetFtpDirTree->FileList[0].Size, 6144);
}

TEST_F(FtpTest, ServersNamingAnotherSystemOrNoneAreListedInFullAndReadAsUnix) {
    // Windows_NT also stands here with a Unix listing, while another test has it with a DOS one,
    // so the answer to SYST alone cannot decide how the lines are read.
    for (const char* system : {"MACOS Peter's Server", "Windows_NT", "NetWare system type."}) {
        SCOPED_TRACE(system);
        ScriptedFtpServer server(std::string(kLogin) + "SYST 215 " + system +
                                 "\n"
                                 "CWD 250 OK\n"
                                 "PWD 257 \"/\"\n"
                                 "LIST 150 Listing | data-text total 2\\n-rw-r--r-- 1 1000 1000 6 Jan 1 2021 a.txt\\n"
                                 "drwxr-xr-x 2 1000 1000 0 Jan 1 2021 sub\\n | 226 Done\n");
        Driver driver;
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        ASSERT_TRUE(driver.ChangeDirAndList("/"));
        // LIST goes out without an argument whatever system the server names.
        EXPECT_EQ(Commands(server).back(), "LIST");
        const TNetFtpFileList& list = driver.dm.NetFtpDirTree->FileList;
        std::vector<std::string> files;
        // Counts files only, so neither the folder sub nor the line with the total may turn up as
        // a file.
        for (int i = 0; i < list.Count(); ++i)
            if (list[i].FileType == ekFile) files.push_back(list[i].FileName);
        EXPECT_EQ(files, std::vector<std::string>{"a.txt"});
    }
}

TEST_F(FtpTest, MultiLineRepliesAndALineWithoutACode) {
    ScriptedFtpServer server(
        "greet 220-Welcome to the scripted server\n"
        "greet 220-220-this line does not end it\n"
        "greet   free text\n"
        "greet 220 Ready\n"
        "USER 331 Password required\n"
        "PASS 230-Logged in | 230-  with a long story | 230 done\n"
        "SYST this line has no code\n");
    Driver driver;
    std::vector<std::string> replies;
    driver.client().OnFtpReply = [&](TNetCustomFtpClient*, int code, const std::string& text) {
        replies.push_back(std::to_string(code) + "|" + text);
    };
    driver.Login(server.Address(), "u", "p");
    // A line without a code answers no command: the session ends.
    Driver::Pump([&] { return driver.Ended(); });
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0],
              "220|220-Welcome to the scripted server\r\n220-220-this line does not end it\r\n  free text\r\n");
    EXPECT_EQ(replies[2], "230|230-Logged in\r\n230-  with a long story\r\n");
    EXPECT_TRUE(driver.Saw(fscLogin));
    EXPECT_NE(log.Text().find("[FTP_ERROR] Code(0) Text (this line has no code) does not answer SYST; closing the "
                              "connection."),
              std::string::npos);
    Driver::Pump([&] { return driver.Saw(fscClose); });
    EXPECT_EQ(driver.client().ProcessState(), psClosed);
}

// The socket may deliver a reply in any pieces: split at every byte, the multi-line reply to PASS is one reply.
TEST_F(FtpTest, AReplySplitAcrossReadsAtEveryByteIsOneReply) {
    const std::string reply = "230-Welcome\r\n230-second line\r\n230 Logged in\r\n";
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    std::string script = "turns shared\ngreet 220 ready\nUSER 331 Password required\n";
    for (std::size_t k = 1; k < reply.size(); ++k)
        script += "PASS raw " + escaped(reply.substr(0, k)) + " | sleep 20 | raw " + escaped(reply.substr(k)) + "\n";
    ScriptedFtpServer server(script);
    for (std::size_t k = 1; k < reply.size(); ++k) {
        SCOPED_TRACE(k);
        Driver driver;
        std::vector<std::string> replies;
        driver.client().OnFtpReply = [&](TNetCustomFtpClient*, int code, const std::string& text) {
            replies.push_back(std::to_string(code) + "|" + text);
        };
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_EQ(replies[2], "230|230-Welcome\r\n230-second line\r\n");
        EXPECT_TRUE(driver.Saw(fscLogin));
    }
}

TEST_F(FtpTest, ServiceClosingClosesTheClient) {
    ScriptedFtpServer server(std::string(kLogin) + "SYST 421 Service not available, closing control connection. | close\n");
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    // The 421 answers SYST, after the login has succeeded. It must lead to the close status and
    // not be reported as an error of the command.
    Driver::Pump([&] { return driver.Saw(fscClose); });
    EXPECT_EQ(driver.client().ProcessState(), psClosed);
    EXPECT_FALSE(driver.client().Connected());
    EXPECT_EQ(log.Text().find("[FTP_ERROR] Code(421)"), std::string::npos);
    EXPECT_TRUE(driver.errors.empty());
}

namespace {

// Logged in, in "/", with an empty listing: ready for a download.
std::string DownloadScript(const std::string& retr) {
    // The answers up to LIST are the same for all downloads; the caller supplies the steps that
    // follow RETR, such as the amount of data, pauses and the final reply.
    return std::string(kLogin) +
           "SYST 215 UNIX Type: L8\n"
           "CWD 250 OK\n"
           "PWD 257 \"/\"\n"
           "LIST 150 Here | data-text -rw-r--r-- 1 u g 5000 Jan 1 2021 f.bin\\r\\n | 226 Done\n"
           "RETR " + retr + "\n";
}

}  // namespace

TEST_F(FtpTest, AStalledDataConnectionTimesOutKeepingTheBytesReceived) {
    // One case stalls after 5000 bytes, the other after connecting without a single byte, so the
    // time-out must work before the first data too.
    for (const char* retr : {"150 Sending | data-bytes 5000 | data-stall", "150 Sending | data-connect | data-stall"}) {
        SCOPED_TRACE(retr);
        ScriptedFtpServer server(DownloadScript(retr));
        Driver driver;
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        ASSERT_TRUE(driver.ChangeDirAndList("/"));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(driver.Get("f.bin", Local("f.bin")));
        auto waited = std::chrono::steady_clock::now() - start;
        // The end must come after at least 1 s and before 5 s, which tells the time-out of the
        // data connection from the longer one of the whole operation.
        EXPECT_GE(waited, 1000ms);
        EXPECT_LT(waited, 5s);
        EXPECT_TRUE(driver.Saw(fscTimeout));
        EXPECT_FALSE(driver.Saw(fscTransferOK));
        EXPECT_EQ(driver.client().ProcessState(), psIdle);
        // The first case must leave exactly its 5000 bytes in the file, the second an empty file.
        std::string expected = std::string(retr).find("5000") != std::string::npos ? ScriptedFtpServer::PatternBytes(5000) : "";
        EXPECT_TRUE(ReadFile(LocalPath("f.bin")) == expected);
        EXPECT_TRUE(InOrder(log.Entries(), {"Calling TNetCustomFtpClient.DoFtpStatus", "Code=11",
                                            "Changing state to psIdle", "Entering NetFtpClientFtpStatus",
                                            "StatusCode=11", "Transfer timed out."}));
        // Removes the first case's bytes so that they cannot be taken for a result of the second.
        std::filesystem::remove(LocalPath("f.bin"));
    }
}

namespace {

// Logs in, lists, starts the download and waits for the server's error reply: no completion may follow it.
void ExpectDownloadEndsInError(const ScriptedFtpServer& server, const std::string& local, int code) {
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    ASSERT_TRUE(driver.ChangeDirAndList("/"));
    driver.dm.EnableTimer();
    // Retrieve is called directly because the wait is for an error; Get would wait for a
    // completion or a time-out.
    ASSERT_TRUE(driver.client().Retrieve("f.bin", local, rmReplace, 0));
    Driver::Pump([&] { return !driver.errors.empty(); });
    // Runs the loop for another 400 ms so that a completion following the error would still be
    // caught by the checks.
    vek::Loop::Main().RunUntil([] { return false; }, 400ms);
    EXPECT_EQ(driver.errors, (std::vector<int>{code}));
    EXPECT_FALSE(driver.Saw(fscTransferOK));
    EXPECT_FALSE(driver.dm.Finished);
    EXPECT_EQ(driver.client().ProcessState(), psIdle);
}

}  // namespace

TEST_F(FtpTest, AnAbortedDownloadIsNeverComplete) {
    // The data connection closes normally after 3000 bytes and the 426 comes 100 ms later. The
    // close alone looks like the end of a file, so completion has to wait for the reply.
    ScriptedFtpServer server(DownloadScript(
        "150 Sending | data-bytes 3000 | data-close | sleep 100 | 426 Connection closed; transfer aborted."));
    ExpectDownloadEndsInError(server, Local("f.bin"), 426);
    EXPECT_NE(log.Text().find("[FTP_ERROR] Code(426) Text (426 Connection closed; transfer aborted.)"),
              std::string::npos);
}

TEST_F(FtpTest, ADownloadCompletesOnceOnCloseAndReplyInEitherOrder) {
    const char* orders[] = {"150 Sending | data-bytes 4000 | data-close | sleep 300 | 226 Transfer complete",
                            "150 Sending | 226 Transfer complete | sleep 300 | data-bytes 4000 | data-close"};
    for (const char* retr : orders) {
        SCOPED_TRACE(retr);
        log.Clear();
        ScriptedFtpServer server(DownloadScript(retr));
        Driver driver;
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        ASSERT_TRUE(driver.ChangeDirAndList("/"));
        log.Clear();
        ASSERT_TRUE(driver.Get("f.bin", Local("f.bin")));
        vek::Loop::Main().RunUntil([] { return false; }, 300ms);
        EXPECT_EQ(std::count(driver.statuses.begin(), driver.statuses.end(), fscTransferOK), 1);
        EXPECT_TRUE(ReadFile(LocalPath("f.bin")) == ScriptedFtpServer::PatternBytes(4000));
        EXPECT_TRUE(InOrder(log.Entries(), {"Process Reply  - Code(226)", "Code=10", "Code=fscTransferOk"}));
        EXPECT_EQ(Commands(server).back(), "RETR f.bin");
    }
}

TEST_F(FtpTest, OnlyTheServersFirstDataConnectionIsTaken) {
    const std::string first = ScriptedFtpServer::PatternBytes(4000);
    struct Case {
        const char* retr;
        std::string expected;
        const char* refusal;
    } cases[] = {
        {"150 Sending | data-other 127.0.0.2 JUNK | data-bytes 4000 | data-close | 226 Transfer complete", first,
         "Data connection from 127.0.0.2 refused: not the server's address"},
        {"150 Sending | data-bytes 4000 | data-other 127.0.0.1 JUNK | data-bytes 4000 | data-close | "
         "226 Transfer complete",
         first + first, "Data connection from 127.0.0.1 refused: the transfer has its data connection"},
        // After the data connection closed the listener is gone: the late connection finds nothing to connect to.
        {"150 Sending | data-bytes 4000 | data-close | sleep 300 | data-other 127.0.0.1 JUNK | 226 Transfer complete",
         first, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retr);
        log.Clear();
        ScriptedFtpServer server(DownloadScript(c.retr));
        Driver driver;
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        ASSERT_TRUE(driver.ChangeDirAndList("/"));
        ASSERT_TRUE(driver.Get("f.bin", Local("f.bin")));
        EXPECT_TRUE(ReadFile(LocalPath("f.bin")) == c.expected);
        if (c.refusal) {
            EXPECT_NE(log.Text().find(c.refusal), std::string::npos);
        }
        // Each transfer's listener closed with its transfer.
        for (const std::string& command : server.Transcript()) {
            if (command.rfind("PORT ", 0) == 0) {
                EXPECT_FALSE(Listening(command.substr(5))) << command;
            }
        }
    }
}

TEST_F(FtpTest, AListingsLateReplyDoesNotCompleteTheNextDownload) {
    // The listing's data connection closes 400 ms before its 226, so that reply can arrive once
    // the download has been asked for. Counted for the download, it would complete a file whose
    // own reply is the 451.
    ScriptedFtpServer server(std::string(kLogin) +
                             "SYST 215 UNIX Type: L8\n"
                             "CWD 250 OK\n"
                             "PWD 257 \"/\"\n"
                             "LIST 150 Here | data-text -rw-r--r-- 1 u g 10 Jan 1 2021 f.bin\\r\\n | data-close | "
                             "sleep 400 | 226 Done\n"
                             "RETR 150 Sending | data-bytes 10 | data-close | sleep 200 | 451 Local error in processing.\n");
    ExpectDownloadEndsInError(server, Local("f.bin"), 451);
}

TEST_F(FtpTest, ALocalFileThatCannotTakeTheBytesFailsTheDownload) {
    ScriptedFtpServer server(DownloadScript("150 Sending | data-bytes 300000 | data-close | 226 Transfer complete"));
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    ASSERT_TRUE(driver.ChangeDirAndList("/"));
    // Files of this process may not grow past 100 kB while the download runs (the log stays smaller).
    signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write beyond the limit fails with an error instead of ending the
    // process, and the client can report it.
    rlimit old{}, small{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    small = old;
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = driver.Get("f.bin", Local("f.bin"));
    // Restored before the checks, so that the limit does not outlast the download.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    // The server sends all 300000 bytes and a 226, but the local write failed, so the download
    // ends as timed out and not as complete.
    EXPECT_TRUE(driver.Saw(fscTimeout));
    EXPECT_FALSE(driver.Saw(fscTransferOK));
    EXPECT_NE(log.Text().find("Data connection error 5 : Stream write error: File too large"), std::string::npos);
    EXPECT_EQ(driver.client().ProcessState(), psIdle);
}

// Replies are matched with their commands: a PWD answered before the CWD does not list the old folder, the CWD's
// 250 asks for the folder entered, and a refused CWD lists nothing.
TEST_F(FtpTest, OnlyTheFolderAskedForIsListed) {
    // Repeated commands are answered by their lines in turn: the first CWD is accepted and the
    // second refused, the first PWD names the root and the second /in. LIST has one line, which
    // serves both listings.
    ScriptedFtpServer server("greet 220 ready\n"
                             "USER 331 Password required\n"
                             "PASS 230 Logged in\n"
                             "SYST 215 UNIX Type: L8\n"
                             "CWD 250 OK\n"
                             "CWD 550 No such folder\n"
                             "PWD 257 \"/\"\n"
                             "PWD 257 \"/in\"\n"
                             "LIST 150 Here | data-text -rw-r--r-- 1 u g 1 Jan 1 2021 in.txt\\r\\n | data-close | "
                             "226 Done\n");
    Driver driver;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    // The login's own PWD has been answered before the folder change goes out.
    Driver::Pump([&] { return driver.Saw(fscDirList); });
    // Both listings give the same file name, so the list is emptied to show that the name found
    // below comes from the second.
    driver.dm.NetFtpDirTree->FileList.ClearFiles();
    ASSERT_TRUE(driver.ChangeDirAndList("/in"));
    EXPECT_EQ(driver.client().FolderChange(), TNetFtpClient::fcEntered);
    EXPECT_EQ(driver.Names(), std::vector<std::string>{"in.txt"});

    driver.dm.NetFtpDirTree->FileList.ClearFiles();
    driver.client().ChangeDir("/missing");
    driver.dm.EnableDirsTimer();
    // Waits for the refusal itself, since no listing follows that could set a flag.
    Driver::Pump([&] { return driver.client().FolderChange() == TNetFtpClient::fcRefused; });
    EXPECT_EQ(driver.client().FolderRefusal(), "550 No such folder\r\n");
    driver.dm.EnableTimer();
    driver.client().Logout();
    Driver::Pump([&] { return !driver.client().Connected(); });
    // The flag was set when /in had been listed, so finding it false here shows that the refused
    // change did not count as a finished listing.
    EXPECT_FALSE(driver.dm.DirsFinished);
    EXPECT_EQ(driver.Names(), std::vector<std::string>{});
    std::vector<std::string> verbs;
    // Keeps the command word. QUIT has no blank, so the search finds nothing and the whole text is
    // taken.
    for (const auto& command : server.Transcript()) verbs.push_back(command.substr(0, command.find(' ')));
    // The first two PWDs each lead to a PORT, TYPE and LIST. After the refused CWD comes QUIT,
    // with no PWD or LIST between.
    EXPECT_EQ(verbs, (std::vector<std::string>{"USER", "PASS", "SYST", "PWD", "PORT", "TYPE", "LIST", "CWD", "PWD",
                                               "PORT", "TYPE", "LIST", "CWD", "QUIT"}));
}

// A refused download ends its wait at once, not by the 10 s time-out, and lets its local file go.
TEST_F(FtpTest, ARefusedDownloadEndsAtOnce) {
    ScriptedFtpServer server("greet 220 ready\n"
                             "USER 331 Password required\n"
                             "PASS 230 Logged in\n"
                             "RETR 550 No such file\n");
    Driver driver;
    // Detached before the login: the script has no answers for SYST, PWD or LIST, and this
    // download needs no listing.
    driver.dm.NetFtpClient->DirectoryTree = nullptr;
    ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
    driver.dm.EnableTimer();
    ASSERT_TRUE(driver.client().Retrieve("gone.txt", LocalPath("gone.txt").string(), rmReplace, 0));
    // Ends on the refusal or on the time-out, and the next check tells which of the two it was.
    Driver::Pump([&] { return !driver.client().TransferRefusal().empty() || driver.dm.TimedOut; });
    EXPECT_FALSE(driver.dm.TimedOut);
    EXPECT_EQ(driver.client().TransferRefusal(), "550 No such file\r\n");
    EXPECT_EQ(driver.client().ProcessState(), psIdle);
    // The local file is closed: a new download may start.
    EXPECT_TRUE(driver.client().Retrieve("gone.txt", LocalPath("gone.txt").string(), rmReplace, 0));
}

// A server that confirms its listing (226) but leaves the data connection open: the listing ends once the data
// connection has gone idle, not by the listing timer, which is far off here. Unconfirmed, the idle listing is
// given up.
TEST_F(FtpTest, AListingLeftOpenEndsWithItsConfirmationAndTheDataIdle) {
    vektest::ScopedDelays delays({.FtpListingTimer = 120000});
    const std::string entries = "data-text -rw-r--r-- 1 u g 3 Jan 1 2021 a.txt\\r\\n-rw-r--r-- 1 u g 3 Jan 1 2021 "
                                "b.txt\\r\\n";
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed);
        ScriptedFtpServer server(std::string(kLogin) + "SYST 215 UNIX Type: L8\nCWD 250 OK\nPWD 257 \"/\"\n" +
                                 "LIST 150 Here | " + entries + (confirmed ? " | 226 Done" : "") + " | data-stall\n");
        Driver driver;
        ASSERT_TRUE(driver.Login(server.Address(), "u", "p"));
        driver.client().ChangeDir("/");
        driver.dm.EnableDirsTimer();
        Driver::Pump([&] { return driver.dm.DirsFinished || !driver.client().ListingFailure().empty(); });
        EXPECT_FALSE(driver.dm.DirsTimedOut);
        if (confirmed) {
            EXPECT_TRUE(driver.dm.DirsFinished);
            EXPECT_EQ(driver.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
        } else {
            EXPECT_EQ(driver.client().ListingFailure(), "the data connection stayed idle for more than 1000 ms");
            EXPECT_EQ(driver.Names(), std::vector<std::string>{});
        }
        EXPECT_EQ(driver.client().ProcessState(), psIdle);
    }
}
