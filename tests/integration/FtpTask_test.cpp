// The built service fetches files from real FTP servers into real folders: FTP objects as the sources of tasks
// whose destination is the folder object "Outbox" (c:\outbox). The outcome is read from the folders, the FTP
// servers (their files and the commands they received), the tables Tasks and TaskFiles, the service log and the
// levelled messages (VEK_LOG_FILE).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/FtpServers.h"
#include "tests/support/Kills.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using namespace vektest;
using ftptest::PyFtpdServer;
using ftptest::ScriptedFtpServer;

namespace {

using Names = std::vector<std::string>;

// A UNIX server that deletes what it is asked to; LIST and RETR are the case's.
std::string Script(const std::string& list, const std::vector<std::string>& retr = {}) {
    std::vector<std::string> lines = {"DELE 250 Deleted", "LIST " + list};
    for (const auto& r : retr) lines.push_back("RETR " + r);
    return ftptest::UnixServerScript(lines);
}
std::string ListingOf(const Names& names) { return ftptest::UnixListing(names, 6); }

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}
// The commands of a server's transcript with this verb.
int CountVerb(const std::vector<std::string>& commands, const std::string& verb) {
    return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
        return c.rfind(verb + " ", 0) == 0;
    }));
}

// Task n runs from source object n to the folder object 100 ("Outbox", c:\outbox), once (intervalMinutes 60) or
// on every tick (0); the scheduler ticks every second.
class FtpTask : public ::testing::Test {
protected:
    void AddFtpTask(int task, const std::string& address, const std::string& user, const std::string& password,
                    const std::map<int, std::string>& properties, double intervalMinutes = 60) {
        sql_ += "INSERT INTO Objects (id, name, handle_id, address, username, password) VALUES (" +
                std::to_string(task) + ", 'Server " + std::to_string(task) + "', 1, " + Quoted(address) + ", " +
                Quoted(user) + ", " + Quoted(Scrambled(password)) + ");\n";
        AddProperties(task, properties);
        AddTask(task, task, 100, intervalMinutes);
    }
    void AddPyFtpdTask(int task, const PyFtpdServer& server, const std::map<int, std::string>& properties,
                       double intervalMinutes = 60) {
        AddFtpTask(task, server.Address(), server.User(), server.Password(), properties, intervalMinutes);
    }
    void AddProperties(int object, const std::map<int, std::string>& properties) {
        for (const auto& [number, value] : properties)
            sql_ += "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (" + std::to_string(number) +
                    ", " + std::to_string(object) + ", " + Quoted(value) + ");\n";
    }
    void AddTask(int task, int source, int dest, double intervalMinutes) {
        sql_ += "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (" + std::to_string(task) +
                ", " + std::to_string(source) + ", " + std::to_string(dest) + ", " +
                std::to_string(intervalMinutes) + ");\n";
    }

    void Start() {
        fs::create_directories(Outbox());
        installation.CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id) VALUES (100, 'Outbox', 2);\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (23, 100, 'c:\\outbox');\n" +
            sql_);
        installation.SetEnvironment("VEK_LOG_FILE", Levelled().string());
        installation.Install();
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
            << installation.Stderr();
    }

    // Waits for the end of n task runs: the tick's line after each ProcessTask.
    bool WaitForRuns(int n, std::chrono::milliseconds timeout) {
        return WaitUntil([&] { return Runs() >= n; }, timeout);
    }
    int Runs() const {
        return installation.CountLog("Task completed.") + installation.CountLog("Error while processing the task.");
    }

    void TearDown() override {
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
    }

    fs::path Levelled() const { return installation.Root / "levelled.log"; }
    // The levelled messages without their level word and stamp.
    std::vector<std::string> Messages() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(Levelled()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return LevelledTexts(lines);
    }
    int Logged(const std::string& text) const { return Count(Messages(), text); }

    std::string Task(int task, const std::string& column) const {
        return installation.QueryMainDatabase("select " + column + " from Tasks where id = " + std::to_string(task));
    }
    // The names that TaskFiles holds for the task, in order, joined by ",".
    std::string Recorded(int task) const {
        return installation.QueryMainDatabase("select group_concat(FileName, ',') from (select FileName from "
                                              "TaskFiles where TaskId = " +
                                              std::to_string(task) + " order by FileName)");
    }
    fs::path Outbox() const { return installation.DriveC / "outbox"; }
    fs::path WorkDir(int task) const { return installation.DriveC / "temp" / ("Task_" + std::to_string(task)); }
    std::string WorkName(int task, const std::string& name) const {
        return "c:\\temp\\Task_" + std::to_string(task) + "\\" + name;
    }
    static Names Files(const fs::path& dir) { return vektest::SortedFileNames(dir); }

    ServiceInstallation installation;
    std::string sql_;
};

const std::string Q = "\"";

// Lines of the partner layout, LF-ended on the server: the ASCII transfer makes them CR LF.
const char* kValidPartnerFile = "645510first\n645510second\n645599102\n";
const char* kInvalidPartnerFile = "645510first\n645599105\n";

TEST_F(FtpTask, DownloadsEachFileOnceAndDeliversIt) {
    PyFtpdServer server;
    server.AddFile("in/keep/a.txt", "alpha");
    server.AddFile("in/keep/b.log", "beta");
    server.AddFile("in/keep/o'brien.txt", "quoted");
    server.AddFile("in/keep/two  spaces.txt", "two");
    server.AddFolder("in/keep/sub.txt");
    server.AddFile("c.txt", "gamma");
    server.AddFolder("empty");
    server.AddFile("partner/good.txt", kValidPartnerFile);
    server.AddFile("partner/bad.txt", kInvalidPartnerFile);
    ScriptedFtpServer hostile(
        Script(ListingOf({"x/../../evil.txt", "sub\\\\evil.txt", "c:evil.txt", "cr\\rname.txt", "nul\\0name.txt",
                          "ok.txt"}),
               {"150 Sending | data-text fine | data-close | 226 Done"}));

    // 1: a folder written with backslashes, the filter ".txt", property 20 not exactly "1", a quote in a name.
    AddPyFtpdTask(1, server, {{21, "\\in\\keep"}, {43, ".txt"}, {20, "1 "}}, 0);
    // 2: the login folder "/", deletion on the server, a name already taken in the work folder.
    AddPyFtpdTask(2, server, {{20, "1"}}, 0);
    fs::create_directories(WorkDir(2));
    WriteFile(WorkDir(2) / "c.txt", "left over");
    // 3: an empty folder, and a file left in the work folder by an earlier run.
    AddPyFtpdTask(3, server, {{21, "/empty"}}, 0);
    fs::create_directories(WorkDir(3));
    WriteFile(WorkDir(3) / "left3.txt", "left");
    // 4: the partner check.
    AddPyFtpdTask(4, server, {{21, "/partner"}, {60, "1"}}, 0);
    // 5: a listing with names that leave the work folder or cannot be asked for.
    AddFtpTask(5, hostile.Address(), "u", "p", {}, 0);
    // 6: the FTP object as a destination.
    sql_ += "INSERT INTO Objects (id, name, handle_id) VALUES (6, 'Inbox', 2);\n";
    AddProperties(6, {{22, "c:\\inbox"}});
    AddTask(6, 6, 1, 0);
    fs::create_directories(installation.DriveC / "inbox");
    WriteFile(installation.DriveC / "inbox" / "f.txt", "for the server");

    Start();
    // Two ticks: every task runs twice.
    ASSERT_TRUE(WaitForRuns(12, 120s)) << installation.Stderr();
    installation.Stop();

    EXPECT_EQ(Files(Outbox()), (Names{"a.txt", "c.txt", "c_1.txt", "good.txt", "left3.txt", "o'brien.txt", "ok.txt",
                                      "two  spaces.txt"}));
    EXPECT_EQ(ReadFile(Outbox() / "two  spaces.txt"), "two");
    EXPECT_EQ(ReadFile(Outbox() / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(Outbox() / "c.txt"), "left over");
    EXPECT_EQ(ReadFile(Outbox() / "c_1.txt"), "gamma");
    EXPECT_EQ(ReadFile(Outbox() / "good.txt"), "645510first\r\n645510second\r\n645599102\r\n");
    EXPECT_EQ(ReadFile(Outbox() / "ok.txt"), "fine");
    EXPECT_EQ(Recorded(1), "a.txt,o'brien.txt,two  spaces.txt");
    EXPECT_EQ(Recorded(2), "c.txt");  // the remote name, not the local one
    EXPECT_EQ(Recorded(3), "");
    EXPECT_EQ(Recorded(4), "good.txt");
    EXPECT_EQ(Recorded(5), "ok.txt");

    // What the server was asked: each file fetched once in all the runs; deletion only where 20 is "1".
    const auto commands = server.Transcript();
    EXPECT_EQ(Count(commands, "CWD /in/keep"), 2);
    EXPECT_EQ(Count(commands, "CWD /"), 2);
    EXPECT_EQ(Count(commands, "CWD /empty"), 2);
    for (const char* name : {"a.txt", "o'brien.txt", "two  spaces.txt", "c.txt", "good.txt"})
        EXPECT_EQ(Count(commands, std::string("RETR ") + name), 1);
    EXPECT_EQ(Count(commands, "RETR b.log"), 0);
    EXPECT_EQ(Count(commands, "RETR bad.txt"), 4);  // two tries in each run
    EXPECT_EQ(Count(commands, "DELE c.txt"), 1);
    EXPECT_EQ(CountVerb(commands, "DELE"), 1);
    EXPECT_TRUE(fs::exists(server.Root() / "in" / "keep" / "a.txt"));
    EXPECT_FALSE(fs::exists(server.Root() / "c.txt"));
    EXPECT_TRUE(fs::exists(server.Root() / "partner" / "bad.txt"));
    EXPECT_TRUE(fs::exists(server.Root() / "partner" / "good.txt"));
    const auto scripted = hostile.Transcript();
    EXPECT_EQ(CountVerb(scripted, "RETR"), 1);
    EXPECT_EQ(Count(scripted, "RETR ok.txt"), 1);
    EXPECT_FALSE(fs::exists(installation.DriveC / "evil.txt"));
    EXPECT_FALSE(fs::exists(installation.DriveC / "temp" / "evil.txt"));

    // Statuses: the failed partner check fails the source; the destination as an FTP object refuses to run.
    for (int task : {1, 2, 3, 5}) EXPECT_EQ(Task(task, "source_status"), "1") << task;
    EXPECT_EQ(Task(4, "source_status"), "2");
    EXPECT_EQ(Task(4, "dest_status"), "1");
    EXPECT_EQ(Task(6, "source_status"), "1");
    EXPECT_EQ(Task(6, "dest_status"), "2");
    EXPECT_EQ(Files(WorkDir(6)), Names{"f.txt"});

    const auto messages = Messages();
    for (const char* name : {"a.txt", "o'brien.txt", "two  spaces.txt"})
        EXPECT_EQ(Count(messages, "[FTP_DOWNLOAD] File " + Q + name + Q + " already processed. Skipping..."), 1);
    EXPECT_EQ(Count(messages, "File " + Q + WorkName(2, "c.txt") + Q + " already exists."), 1);
    EXPECT_EQ(Count(messages, "[Ftp Client] file " + Q + "c.txt" + Q + " downloaded successfully -> " +
                                  WorkName(2, "c_1.txt")),
              1);
    EXPECT_EQ(Count(messages, "[Ftp Client] There are no files for download"), 2);
    EXPECT_EQ(Count(messages, "Retry to download " + Q + "bad.txt" + Q + "..."), 2);
    EXPECT_EQ(Count(messages, "Error during Quenstad validation: Invalid item count at line 2"), 4);
    EXPECT_EQ(Count(messages, "[Ftp Client] File bad.txt failed on download"), 4);
    EXPECT_EQ(Count(messages, "Validation successful."), 1);
    for (const char* name : {"x/../../evil.txt", "sub\\evil.txt", "c:evil.txt"}) {
        const std::string refused =
            "[Ftp Client] File " + Q + name + Q + " not downloaded: the name leaves the work folder";
        EXPECT_EQ(Count(messages, refused), 2) << name;
    }
    for (const char* name : {"cr name.txt", "nul\\0name.txt"}) {
        const std::string refused =
            "[Ftp Client] File " + Q + name + Q + " not downloaded: the name holds a CR, LF or NUL";
        EXPECT_EQ(Count(messages, refused), 2) << name;
    }
    EXPECT_EQ(ReadFile(Levelled()).find('\0'), std::string::npos);
    EXPECT_EQ(ReadFile(installation.LogFile()).find('\0'), std::string::npos);
    EXPECT_EQ(Count(messages, "[Ftp Client] Fetching data from Server 1."), 2);
    EXPECT_EQ(Count(messages, "[Ftp Client] Finished fetching data from Server 1."), 2);
    EXPECT_EQ(Count(messages, "[Ftp Client] Delivering data to Server 1."), 2);
    EXPECT_EQ(Count(messages, "[Ftp Client] Finished delivering data to Server 1."), 2);
}

TEST_F(FtpTask, AFolderThatCannotBeEnteredFailsTheSourceAndNothingIsFetchedOrDeleted) {
    // The login folder holds a file that a run listing the wrong folder would fetch and, with 20 = "1", delete.
    PyFtpdServer server("vek", "vek-test-secret", {"locked"});
    server.AddFile("root.txt", "login folder");
    server.AddFile("locked/l.txt", "locked");
    ScriptedFtpServer scripted("greet 220 ready\n"
                               "USER 331 Password required\n"
                               "PASS 230 Logged in\n"
                               "SYST 215 UNIX Type: L8\n"
                               "CWD 550 /gone: No such file or directory.\n"
                               "PWD 257 \"/\"\n"
                               "LIST " + ListingOf({"root.txt"}) + "\n");
    struct Case {
        int task;
        std::string folder, shown, reply;
    };
    const std::vector<Case> cases = {
        {1, "/missing", "/missing", "550 "},
        {2, "\\no\\such", "/no/such", "550 "},
        {3, "/locked", "/locked", "550 Not enough privileges."},
        {4, "/gone", "/gone", "550 /gone: No such file or directory."},
    };
    for (const auto& c : cases) {
        if (c.task == 4)
            AddFtpTask(c.task, scripted.Address(), "u", "p", {{21, c.folder}, {20, "1"}});
        else
            AddPyFtpdTask(c.task, server, {{21, c.folder}, {20, "1"}});
    }
    Start();
    ASSERT_TRUE(WaitForRuns(4, 90s)) << installation.Stderr();
    installation.Stop();

    const auto messages = Messages();
    const auto logged = installation.LogMessages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(Task(c.task, "source_status"), "2");
        EXPECT_EQ(Recorded(c.task), "");
        const std::string line = "[Ftp Client] Cannot enter the folder " + Q + c.shown + Q + ": " + c.reply;
        auto starts = [&](const std::string& m) { return m.rfind(line, 0) == 0 && m.find('\r') == std::string::npos; };
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(), starts), 1);
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(), starts), 1);
    }
    const auto commands = server.Transcript();
    EXPECT_EQ(Count(commands, "CWD /no/such"), 1);
    for (const auto* verb : {"RETR", "DELE", "LIST", "NLST"}) {
        EXPECT_EQ(CountVerb(commands, verb), 0) << verb;
        EXPECT_EQ(CountVerb(scripted.Transcript(), verb), 0) << verb;
    }
    EXPECT_TRUE(fs::exists(server.Root() / "root.txt"));
    EXPECT_TRUE(fs::exists(server.Root() / "locked" / "l.txt"));
    EXPECT_EQ(Files(Outbox()), Names{});
}

// Servers that send a reply out of turn, each with deletion on (property 20 = 1): the session ends at that reply,
// and nothing is listed, fetched or deleted. "raw" puts the extra reply into the same read as the one before it.
TEST_F(FtpTask, AReplyOutOfTurnEndsTheSessionAndNothingIsFetchedOrDeleted) {
    const auto with = [](std::string script, const std::string& line, const std::string& replacement) {
        const auto at = script.find(line + "\n");
        return at == std::string::npos ? script : script.replace(at, line.size(), replacement);
    };
    const std::string plain = Script(ListingOf({"f.txt"}), {"150 Sending | data-text 17 bytes of f.txt | data-close | "
                                                              "226 Done"});
    const Names login = {"USER u", "PASS p", "SYST"};
    const Names listed = {"USER u", "PASS p", "SYST", "CWD /in", "PWD", "PORT", "TYPE A", "LIST"};
    struct Case {
        std::string script, folder;
        Names transcript;  // what the server saw; a PORT more may follow where the client was quicker
        std::string reason;
    };
    const std::vector<Case> cases = {
        {with(with(plain, "PASS 230 Logged in", "PASS raw 230 Logged in\\r\\n227 Entering Passive Mode (127,0,0,1,4,1)\\r\\n"),
              "CWD 250 OK", "CWD 550 No such folder"),
         "/missing", login, "Code(227) Text (227 Entering Passive Mode (127,0,0,1,4,1)) came before SYST was sent"},
        {with(plain, "greet 220 ready", "greet raw 220 ready\\r\\n220 ready again\\r\\n"), "/in", {"USER u"},
         "Code(220) Text (220 ready again) came before USER u was sent"},
        {"replies doubled\n" + plain, "/in", {"USER u"}, "Code(220) Text (220 ready) "},
        {with(with(plain, "SYST 215 UNIX Type: L8", "SYST raw 215 UNIX Type: L8\\r\\n250 OK\\r\\n"), "CWD 250 OK",
              "CWD 550 No such folder"),
         "/missing", {"USER u", "PASS p", "SYST", "CWD /missing"}, "Code(250) Text (250 OK) came before CWD /missing was sent"},
        {with(plain, "LIST " + ListingOf({"f.txt"}),
              "LIST 150 Here | data-text -rw-r--r-- 1 u g 6 Jan 1 2021 f.txt\\r\\n | data-close | raw 226 Done\\r\\n"
              "200 OK\\r\\n"),
         "/in", listed, "Code(200) Text (200 OK) came "},
        {with(plain, "RETR 150 Sending | data-text 17 bytes of f.txt | data-close | 226 Done",
              "RETR 150 Sending | data-text 17 bytes of f.txt | data-close | raw 226 Done\\r\\n250 Done\\r\\n"),
         "/in", [&] { Names n = listed; n.insert(n.end(), {"PORT", "TYPE A", "RETR f.txt"}); return n; }(),
         "Code(250) Text (250 Done) came while no command waited"},
    };
    std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        servers.push_back(std::make_unique<ScriptedFtpServer>(cases[i].script));
        AddFtpTask(static_cast<int>(i) + 1, servers.back()->Address(), "u", "p", {{21, cases[i].folder}, {20, "1"}});
    }
    Start();
    ASSERT_TRUE(WaitForRuns(static_cast<int>(cases.size()), 90s)) << installation.Stderr();
    installation.Stop();

    const auto messages = Messages();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int task = static_cast<int>(i) + 1;
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(Task(task, "source_status"), "2");
        EXPECT_EQ(Recorded(task), "");
        const std::string line = "[Ftp Client] The session with the server was ended: " + c.reason;
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(line, 0) == 0; }),
                  1);
        Names seen = servers[i]->Transcript();
        for (auto& command : seen)
            if (command.rfind("PORT ", 0) == 0) command = "PORT";
        if (seen.size() == c.transcript.size() + 1 && seen.back() == "PORT") seen.pop_back();
        EXPECT_EQ(seen, c.transcript);
    }
    EXPECT_EQ(Files(Outbox()), Names{});
}

TEST_F(FtpTask, AServerThatCannotBeReachedOrRefusesTheLoginOrTheListingFailsTheSource) {
    PyFtpdServer server;
    server.AddFile("a.txt", "alpha");
    ScriptedFtpServer silent(Script("150 Here"));
    AddFtpTask(1, "127.0.0.1:" + std::to_string(ftptest::FreePort()), "vek", "secret", {});
    AddFtpTask(2, server.Address(), server.User(), "wrong password", {});
    AddFtpTask(3, silent.Address(), "u", "p", {});
    fs::create_directories(WorkDir(3));
    WriteFile(WorkDir(3) / "left.txt", "left");
    Start();
    // While the service waits for the listing, other programs maintain the tasks and objects: the service holds
    // no lock on the main database beyond a statement.
    ASSERT_TRUE(WaitUntil([&] { return Count(silent.Transcript(), "LIST") == 1; }, 90s)) << installation.Stderr();
    EXPECT_EQ(installation.ExecMainDatabase("update Objects set description = 'kept by others' where id = 3; "
                                            "update Tasks set interval_minutes = 60 where id = 3",
                                            3000),
              "");
    // Each wait gives up after 10 s.
    ASSERT_TRUE(WaitForRuns(3, 90s)) << installation.Stderr();

    EXPECT_EQ(installation.CountLog("Error in ProcessData : [Ftp Client] Cannot connect to FTP server"), 2);
    for (int task : {1, 2}) {
        EXPECT_EQ(Task(task, "source_status"), "2") << task;
        EXPECT_EQ(Task(task, "dest_status"), "") << task;
    }
    EXPECT_EQ(installation.CountLog("No files to upload!"), 2);
    // The refused login went no further than the password.
    EXPECT_EQ(server.Transcript(), (Names{"USER vek", "PASS"}));
    EXPECT_TRUE(fs::exists(server.Root() / "a.txt"));
    EXPECT_EQ(Logged("Login successful."), 1);

    // A listing that never comes fails the source; the work folder is handed over all the same.
    EXPECT_EQ(Logged("[Ftp Client] Timeout trying to get file list"), 1);
    EXPECT_EQ(Task(3, "source_status"), "2");
    EXPECT_EQ(Task(3, "dest_status"), "1");
    EXPECT_EQ(Files(Outbox()), Names{"left.txt"});
    // The run may end before the server has read the farewell.
    EXPECT_TRUE(WaitUntil([&] { return Count(silent.Transcript(), "QUIT") >= 1; }, 10s));
    EXPECT_EQ(Count(silent.Transcript(), "QUIT"), 1);
}

TEST_F(FtpTask, AFailedTransferLeavesNoFileAndNoRowAndTheServersFile) {
    // 1: the data connection stalls in both tries. 2: the first try is aborted, the second succeeds.
    ScriptedFtpServer stalled(Script(ListingOf({"s.txt"}), {"150 Sending | data-bytes 100 | data-stall"}));
    ScriptedFtpServer aborted(Script(ListingOf({"r.txt"}),
                                     {"150 Sending | data-bytes 100 | data-close | 426 Transfer aborted",
                                      "150 Sending | data-text hello\\r\\n | data-close | 226 Done"}));
    AddFtpTask(1, stalled.Address(), "u", "p", {{20, "1"}});
    AddFtpTask(2, aborted.Address(), "u", "p", {{20, "1"}});
    Start();
    ASSERT_TRUE(WaitForRuns(2, 90s)) << installation.Stderr();

    const auto first = stalled.Transcript();
    EXPECT_EQ(Count(first, "RETR s.txt"), 2);
    EXPECT_EQ(Count(first, "DELE s.txt"), 0);
    EXPECT_EQ(Recorded(1), "");
    EXPECT_EQ(Files(WorkDir(1)), Names{});
    EXPECT_EQ(Logged("The file " + Q + WorkName(1, "s.txt") + Q + " was deleted due to unsuccessful download."), 2);
    EXPECT_EQ(Logged("[Ftp Client] File s.txt failed on download"), 2);
    EXPECT_EQ(Task(1, "source_status"), "2");
    EXPECT_EQ(Task(1, "dest_status"), "");

    const auto second = aborted.Transcript();
    EXPECT_EQ(Count(second, "RETR r.txt"), 2);
    EXPECT_EQ(Count(second, "DELE r.txt"), 1);
    EXPECT_EQ(Recorded(2), "r.txt");
    EXPECT_EQ(Logged("Retry to download " + Q + "r.txt" + Q + "..."), 1);
    EXPECT_EQ(Logged("[Ftp Client] file " + Q + "r.txt" + Q + " downloaded successfully -> " + WorkName(2, "r.txt")),
              1);
    EXPECT_EQ(Files(Outbox()), Names{"r.txt"});
    EXPECT_EQ(ReadFile(Outbox() / "r.txt"), "hello\r\n");
    EXPECT_EQ(Task(2, "source_status"), "1");
    EXPECT_EQ(Task(2, "dest_status"), "1");
}

}  // namespace

namespace {

TEST_F(FtpTask, ADownloadKilledMidwayIsFetchedAgainAndArrivesOnceAndWhole) {
    // The first server drips its file one byte every 100 ms, in every try, so that no try of the killed service
    // can end with the whole file; after the restart the object names a server that sends it at once.
    ScriptedFtpServer dripping(
        Script(ListingOf({"f.txt"}), {"150 Sending | data-drip 100000 100 | data-close | 226 Done"}));
    ScriptedFtpServer whole(Script(ListingOf({"f.txt"}), {"150 Sending | data-bytes 5000 | data-close | 226 Done"}));
    AddFtpTask(1, dripping.Address(), "u", "p", {}, 0);
    Start();
    const fs::path partial = WorkDir(1) / ".partial" / "f.txt";
    // A try that a busy machine lets run into the data connection's time-out is removed and made anew.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code error;
            const auto size = fs::file_size(partial, error);
            return !error && size >= 3;
        },
        60s));
    EXPECT_EQ(Files(WorkDir(1)), Names{});
    EXPECT_EQ(installation.Stop(SIGKILL), 128 + SIGKILL);

    ASSERT_EQ(installation.ExecMainDatabase("update Objects set address = " + Quoted(whole.Address()) +
                                            " where id = 1"),
              "");
    installation.Start();
    ASSERT_TRUE(WaitUntil([&] { return Recorded(1) == "f.txt" && fs::exists(Outbox() / "f.txt"); }, 90s))
        << installation.Stderr();
    ASSERT_TRUE(WaitForRuns(2, 60s));
    installation.Stop();

    EXPECT_EQ(Files(Outbox()), Names{"f.txt"});
    EXPECT_EQ(ReadFile(Outbox() / "f.txt"), ScriptedFtpServer::PatternBytes(5000));
    EXPECT_EQ(Files(WorkDir(1)), Names{});
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{});
    EXPECT_EQ(Logged("[Ftp Client] Removed the incomplete download " + Q + WorkName(1, ".partial\\f.txt") + Q), 1);
    EXPECT_EQ(Count(whole.Transcript(), "RETR f.txt"), 1);
    EXPECT_EQ(CountVerb(dripping.Transcript(), "DELE"), 0);
}

}  // namespace

namespace {

// Servers that send without end or without measure: each runs into a limit, the log lines stay short, and the
// service goes on ticking through every one of them.
TEST_F(FtpTask, HostileServersRunIntoTheLimitsAndTheServiceKeepsTicking) {
    const std::string entry = "-rw-r--r-- 1 u g 6 Jan 1 2021 ";
    const std::string sending = "150 Sending | data-text fine | data-close | 226 Done";
    std::string drip = Script(ListingOf({"d.txt"}), {sending});
    drip.replace(0, drip.find('\n'), "greet drip 5 220-slow\\r\\n220 ready\\r\\n");
    drip.replace(drip.find("PASS 230 Logged in"), 18, "PASS drip 5 230 Logged in\\r\\n");
    const std::vector<std::string> scripts = {
        // 1: a multi-line greeting that never ends; 2: a greeting line that never ends.
        "greet 220-hello | repeat 0 220-more\\r\\n\n",
        "greet repeat 0 x\n",
        // 3: lines whose codes are not three digits: answering no command, they end the session.
        "greet ab:-x | 012-a | 012 end\n" + Script(ListingOf({"b.txt"}), {sending}),
        // 4: a listing without end; 5: every reply one byte at a time.
        Script("150 Here | data-repeat 0 " + entry + "x.txt\\r\\n"),
        drip,
        // 6: a name of 10 MB beside a plain one.
        Script("150 Here | data-text " + entry + " | data-repeat 10000000 n | data-text .txt\\r\\n" + entry +
                   "ok.txt\\r\\n | data-close | 226 Done",
               {sending}),
    };
    std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        servers.push_back(std::make_unique<ScriptedFtpServer>(scripts[i]));
        AddFtpTask(static_cast<int>(i) + 1, servers.back()->Address(), "u", "p", {}, 0);
    }
    Start();
    ASSERT_TRUE(WaitForRuns(2 * static_cast<int>(scripts.size()), 240s)) << installation.Stderr();
    installation.Stop();

    auto countStarting = [](const std::vector<std::string>& lines, const std::string& head) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    };
    const auto logged = installation.LogMessages();
    EXPECT_GE(countStarting(logged, "[FTP_ERROR] The server sent a reply longer than 1048576 bytes; closing the "
                                    "connection. Text (220-hello 220-more 220-more"),
              2);
    EXPECT_GE(countStarting(logged, "[FTP_ERROR] The server sent a reply line longer than 65536 bytes; closing the "
                                    "connection. Text (xxxx"),
              2);
    EXPECT_GE(countStarting(logged, "[FTP_ERROR] Code(0) Text (ab:-x) does not answer the opening of the connection"),
              1);
    EXPECT_GE(installation.CountLog("[FTP_ERROR] 1 listing line(s) longer than 5120 bytes left out"), 1);
    EXPECT_GE(Logged("[Ftp Client] The listing was given up: Stream write error: more than 268435456 bytes"), 2);
    for (int task : {1, 2, 3, 4}) EXPECT_EQ(Task(task, "source_status"), "2") << task;
    for (int task : {5, 6}) EXPECT_EQ(Task(task, "source_status"), "1") << task;
    EXPECT_EQ(Files(Outbox()), (Names{"d.txt", "ok.txt"}));

    // Every line that a server's text reached is cut to a readable length.
    for (const auto& lines : {installation.LogLines(), Messages()})
        for (const auto& line : lines) EXPECT_LE(line.size(), 1000u) << line.substr(0, 200);
}

}  // namespace

namespace {

// vsftpd as it ships: a folder written with backslashes, names with runs of blanks, deletion on the server, a
// missing and a locked folder.
TEST_F(FtpTask, AgainstVsftpd) {
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd runs only as root";
    ftptest::VsftpdServer server;
    server.AddFile("root.txt", "login folder");
    server.AddFile("in/keep/a.txt", "alpha");
    server.AddFile("in/keep/two  spaces.txt", "two");
    server.AddFile("in/keep/ lead.txt", "lead");
    server.GiveToFtpUser("in/keep");
    server.AddFile("locked/l.txt", "locked");
    fs::permissions(server.Root() / "locked", fs::perms::owner_all);
    for (int task = 1; task <= 3; ++task) {
        const std::string folder = task == 1 ? "\\in\\keep" : task == 2 ? "/missing" : "/locked";
        AddFtpTask(task, server.Address(), "anonymous", "", {{21, folder}, {20, "1"}});
    }
    Start();
    ASSERT_TRUE(WaitForRuns(3, 90s)) << installation.Stderr();
    installation.Stop();

    EXPECT_EQ(Files(Outbox()), (Names{" lead.txt", "a.txt", "two  spaces.txt"}));
    EXPECT_EQ(ReadFile(Outbox() / "two  spaces.txt"), "two");
    EXPECT_EQ(Recorded(1), " lead.txt,a.txt,two  spaces.txt");
    for (const char* name : {"a.txt", "two  spaces.txt", " lead.txt"})
        EXPECT_FALSE(fs::exists(server.Root() / "in" / "keep" / name)) << name;
    EXPECT_EQ(Task(1, "source_status"), "1");

    const auto messages = Messages();
    for (int task : {2, 3}) {
        const std::string folder = task == 2 ? "/missing" : "/locked";
        EXPECT_EQ(Task(task, "source_status"), "2") << task;
        EXPECT_EQ(Recorded(task), "") << task;
        const std::string line = "[Ftp Client] Cannot enter the folder " + Q + folder + Q + ": ";
        EXPECT_EQ(Logged(line + "550 Failed to change directory."), 1) << task;
    }
    const auto commands = server.Transcript();
    EXPECT_EQ(Count(commands, "CWD /in/keep"), 1);
    EXPECT_EQ(CountVerb(commands, "RETR"), 3);
    EXPECT_EQ(CountVerb(commands, "DELE"), 3);
    EXPECT_EQ(Count(commands, "RETR two  spaces.txt"), 1);
    EXPECT_TRUE(fs::exists(server.Root() / "root.txt"));
    EXPECT_TRUE(fs::exists(server.Root() / "locked" / "l.txt"));
}

}  // namespace

namespace {

// A stop request ends the service within 5 s whatever the tick waits for, and what the run had not finished is
// not recorded as done.
class StopDuringARun : public FtpTask, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopDuringARun, EndsTheServiceSoonAndRecordsNothingHalfDone) {
    const std::string wait = GetParam();
    ScriptedFtpServer server(wait == "download"
                                 ? Script(ListingOf({"f.txt"}), {"150 Sending | data-drip 100000 100"})
                                 : Script("150 Here | data-stall"));
    AddFtpTask(1, server.Address(), "u", "p", {}, 0);
    Start();
    const fs::path partial = WorkDir(1) / ".partial" / "f.txt";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return wait == "download" ? fs::exists(partial) && fs::file_size(partial) >= 3
                                      : Count(server.Transcript(), "LIST") == 1;
        },
        60s));
    EXPECT_EQ(installation.Stop(SIGTERM, 5s), 0);

    EXPECT_EQ(installation.CountLog("Stop requested during the run of task 1; the run was broken off."), 1);
    EXPECT_EQ(Recorded(1), "");
    EXPECT_EQ(Task(1, "source_status"), "");
    EXPECT_EQ(Task(1, "status"), "0");
    EXPECT_EQ(Files(WorkDir(1)), Names{});
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{});
    EXPECT_EQ(Files(Outbox()), Names{});
}

INSTANTIATE_TEST_SUITE_P(FtpTask, StopDuringARun, ::testing::Values("download", "listing"));

}  // namespace

namespace {

// A listing of many names that the task fetched before: the run only skips them, one look-up each, and a stop
// request still ends the service within 5 s.
TEST_F(FtpTask, AStopEndsTheSkippingOfRecordedNamesSoon) {
    constexpr int kNames = 500000;
    const std::string count = std::to_string(kNames);
    ScriptedFtpServer server(Script("150 Here | data-numbered " + count +
                                    " -rw-r--r-- 1 u g 6 Jan 1 2021 f#.txt\\r\\n | data-close | 226 Done"));
    AddFtpTask(1, server.Address(), "u", "p", {{20, "1"}}, 0);
    sql_ += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
            ") INSERT INTO TaskFiles (TaskId, FileName) SELECT 1, 'f' || i || '.txt' FROM n;\n";
    Start();
    // The listing has reached the driver, which goes through its names.
    ASSERT_TRUE(installation.WaitForLog("Calling DisableDirsTimer", 120s)) << installation.Stderr();
    EXPECT_EQ(installation.Stop(SIGTERM, 5s), 0);
    EXPECT_EQ(installation.CountLog("Stop requested during the run of task 1; the run was broken off."), 1);
    EXPECT_EQ(CountVerb(server.Transcript(), "RETR"), 0);
    EXPECT_EQ(CountVerb(server.Transcript(), "DELE"), 0);
    EXPECT_EQ(Task(1, "source_status"), "");
}

// Another program holds the main database's write lock while a download is on its way, so that its TaskFiles
// row cannot be written: the download is never handed over, and a later run fetches it once more. Killed while
// the row waits, the restart removes the unrecorded download before it fetches the file again.
class ARecordThatCannotBeWritten : public FtpTask, public ::testing::WithParamInterface<bool> {};

TEST_P(ARecordThatCannotBeWritten, LeavesNothingToDeliverAndTheFileIsFetchedOnceMore) {
    const bool killed = GetParam();
    ScriptedFtpServer server("turns shared\n" +
                             Script(ListingOf({"f.txt"}), {"150 Sending | data-drip 300 10 | data-close | 226 Done",
                                                           "150 Sending | data-bytes 300 | data-close | 226 Done"}));
    AddFtpTask(1, server.Address(), "u", "p", {}, 0);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(WorkDir(1) / ".partial" / "f.txt"); }, 60s));
    auto lock = installation.LockMainDatabase();
    if (killed) {
        const std::string downloaded =
            "[Ftp Client] file " + Q + "f.txt" + Q + " downloaded successfully -> " + WorkName(1, "f.txt");
        ASSERT_TRUE(WaitUntil([&] { return Logged(downloaded) == 1; }, 30s));
        EXPECT_EQ(installation.Stop(SIGKILL), 128 + SIGKILL);
        lock->Release();
        installation.Start();
    } else {
        auto failed = [&] {
            const auto messages = Messages();
            return std::any_of(messages.begin(), messages.end(),
                               [](const std::string& m) { return m.rfind("Error in ProcessData : ", 0) == 0; });
        };
        ASSERT_TRUE(WaitUntil(failed, 30s));
        lock->Release();
    }
    ASSERT_TRUE(WaitUntil([&] { return Recorded(1) == "f.txt" && fs::exists(Outbox() / "f.txt"); }, 90s))
        << installation.Stderr();
    ASSERT_TRUE(WaitForRuns(Runs() + 1, 60s));
    installation.Stop();

    EXPECT_EQ(Files(Outbox()), Names{"f.txt"});
    EXPECT_EQ(ReadFile(Outbox() / "f.txt"), ScriptedFtpServer::PatternBytes(300));
    EXPECT_EQ(Count(server.Transcript(), "RETR f.txt"), 2);
    EXPECT_EQ(Files(WorkDir(1)), Names{});
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{});
    // Delivered once: the destination never met a copy of it.
    const auto messages = Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("already holds the content") != std::string::npos; }),
              0);
    EXPECT_EQ(Logged("[Ftp Client] Removed the incomplete download " + Q + WorkName(1, ".partial\\f.txt") + Q),
              killed ? 1 : 0);
    EXPECT_EQ(Task(1, "source_status"), "1");
}

INSTANTIATE_TEST_SUITE_P(FtpTask, ARecordThatCannotBeWritten, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KilledWhileItWaits" : "TheInsertFails");
                         });

// Killed after a download's row is written and before it takes its name: the restart gives it its name and does
// not fetch it again. The file stays on the server: the deletion follows the name.
TEST_F(FtpTask, AKillAfterTheRecordFinishesTheDownloadWithoutFetchingItAgain) {
    PyFtpdServer server;
    const Names names{"a.txt", "b.txt", "c.txt"};
    for (const auto& name : names) server.AddFile(name, "data of " + name);
    AddPyFtpdTask(1, server, {{20, "1"}}, 0);
    KillAtCall(installation, "rename:2");  // b.txt's name in the work folder
    Start();
    ASSERT_TRUE(WaitForKill(installation, 60s)) << installation.Stderr();
    EXPECT_EQ(Recorded(1), "a.txt,b.txt");
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{"b.txt"});

    NoKills(installation);
    installation.Start();
    ASSERT_TRUE(WaitUntil([&] { return Files(Outbox()) == names && Files(WorkDir(1)).empty(); }, 90s))
        << installation.Stderr();
    installation.Stop();

    for (const auto& name : names) {
        EXPECT_EQ(ReadFile(Outbox() / name), "data of " + name);
        EXPECT_EQ(Count(server.Transcript(), "RETR " + name), 1) << name;
    }
    EXPECT_EQ(Recorded(1), "a.txt,b.txt,c.txt");
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{});
    EXPECT_EQ(Logged("[Ftp Client] Finished the recorded download " + Q + WorkName(1, ".partial\\b.txt") + Q +
                     " -> " + WorkName(1, "b.txt")),
              1);
    EXPECT_EQ(Files(server.Root()), Names{"b.txt"});
}

// Killed at random moments of its runs, again and again, the service fetches and delivers every file once and
// whole, and leaves nothing in the work folder.
TEST_F(FtpTask, KilledAtRandomMomentsEveryFileArrivesOnceAndWhole) {
    PyFtpdServer server;
    Names names;
    auto content = [](int i) { return std::string(20000 + 7919 * i, static_cast<char>('a' + i)); };
    for (int i = 0; i < 4; ++i) {
        names.push_back("f" + std::to_string(i) + ".dat");
        server.AddFile(names.back(), content(i));
    }
    AddPyFtpdTask(1, server, {{20, "1"}}, 0);
    Start();
    for (unsigned seed : {1u, 2u, 3u}) {
        KillAtRandom(installation, 500ms, 14s, seed);
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout,
                                            static_cast<int>(seed) + 1));
    }
    ASSERT_TRUE(WaitUntil([&] { return Files(Outbox()) == names && Files(WorkDir(1)).empty(); }, 120s))
        << installation.Stderr();
    ASSERT_TRUE(WaitForRuns(Runs() + 1, 60s));
    installation.Stop();

    EXPECT_EQ(Files(Outbox()), names);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ReadFile(Outbox() / names[i]) == content(i)) << names[i];
    EXPECT_EQ(Recorded(1), "f0.dat,f1.dat,f2.dat,f3.dat");
    EXPECT_EQ(Files(WorkDir(1) / ".partial"), Names{});
}

}  // namespace
