// The built service on a MariaDB main database made from the reference schema, on a server with its default
// settings (table names kept and compared as written); the server stopped and started again under the service.
#include <gtest/gtest.h>

#include "tests/support/FtpServers.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/ServiceFixture.h"

using namespace vektest;
using ftptest::ScriptedFtpServer;

namespace {

// Task 1 from an FTP server that never sends its listing (each run waits 10 s for it), task 2 from the folder
// object "Inbox" (c:\inbox); both into the folder object "Outbox" (c:\outbox), on every tick.
class MariaDbMain : public ::testing::Test {
protected:
    void SetUp() override {
        server.CreateDatabase("vekdata", "DBA", "main-secret");
        server.SqlFile((SourceDir() / "conf" / "VEKdata.mariadb.sql").string(), "vekdata");
        server.Sql("INSERT INTO Objects (id, name, handle_id, address, username, password) VALUES "
                   "(1, 'Silent', 1, '" + silent.Address() + "', 'u', 'p'), (2, 'Outbox', 2, '', '', ''), "
                   "(3, 'Inbox', 2, '', '', '');\n"
                   "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (23, 2, 'c:\\\\outbox'), "
                   "(22, 3, 'c:\\\\inbox');\n"
                   "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, 0), (2, 3, 2, 0);\n",
                   "vekdata");
        WriteFile(installation.ProgramDir / "aliases.ini",
                  "[VEKData]\nDriver=ODBC\nConnectionString=" + server.ConnectionString("vekdata") +
                      "\nEmulate=first\n");
        installation.WriteScript("create table if not exists ScriptRuns (id integer auto_increment primary key)\r\n"
                                 "insert into ScriptRuns () values ()\r\n");
        installation.SetEnvironment("VEK_DB_PASSWORD", "main-secret");
        fs::create_directories(Inbox());
        fs::create_directories(Outbox());
        installation.Install();
    }
    void TearDown() override {
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
    }

    std::string Main(const std::string& sql) { return server.Value(sql, "vekdata"); }
    int Lists() const {
        const auto commands = silent.Transcript();
        return static_cast<int>(std::count(commands.begin(), commands.end(), "LIST"));
    }
    int CountLogPrefix(const std::string& prefix) const {
        int n = 0;
        for (const auto& m : installation.LogMessages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
    fs::path Inbox() const { return installation.DriveC / "inbox"; }
    fs::path Outbox() const { return installation.DriveC / "outbox"; }

    MariaDbServer server{false};
    ScriptedFtpServer silent{"greet 220 ready\nUSER 331 Password required\nPASS 230 Logged in\n"
                             "SYST 215 UNIX Type: L8\nCWD 250 OK\nPWD 257 \"/\"\nLIST 150 Here\n"};
    ServiceInstallation installation;
};

TEST_F(MariaDbMain, TheReferenceSchemaServesTheTasksOnAServerWithDefaultSettings) {
    WriteFile(Inbox() / "a.txt", "alpha");
    installation.Start();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Outbox() / "a.txt"); }, 90s)) << installation.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Main("select dest_status from Tasks where id = 2") == "1"; }, 30s));
    EXPECT_EQ(Main("select source_status from Tasks where id = 2"), "1");
    EXPECT_EQ(Main("select source_status from Tasks where id = 1"), "2");
    EXPECT_NE(Main("select next_run from Tasks where id = 2"), "NULL");
    EXPECT_EQ(CountLogPrefix("FATAL ERROR : "), 0);
    EXPECT_EQ(CountLogPrefix("Cannot connect to the ODBC Alias."), 0);
}

TEST_F(MariaDbMain, AServerStoppedInTheMiddleOfATaskLoopAndStartedAgainIsUsedAgain) {
    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
        << installation.Stderr();
    // The server goes while task 1 waits for its listing: the rest of the loop fails, the rebuild is skipped.
    ASSERT_TRUE(WaitUntil([&] { return Lists() == 1; }, 60s)) << installation.Stderr();
    server.StopServer();
    ASSERT_TRUE(WaitUntil([&] { return CountLogPrefix("FATAL ERROR : ") >= 2; }, 60s)) << installation.Stderr();
    EXPECT_EQ(Lists(), 1);
    WriteFile(Inbox() / "late.txt", "after the restart");

    server.StartServer();
    // The next tick reconnects: the records keep their counters, so both tasks run again and the file moves.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Outbox() / "late.txt"); }, 90s)) << installation.Stderr();
    EXPECT_EQ(ReadFile(Outbox() / "late.txt"), "after the restart");
    ASSERT_TRUE(WaitUntil([&] { return Main("select dest_status from Tasks where id = 2") == "1"; }, 30s));
    EXPECT_EQ(Main("select source_status from Tasks where id = 1"), "2");
    EXPECT_GE(Lists(), 2);
    EXPECT_GE(installation.CountLog("The last task loop failed; reconnecting the main database."), 1);
    // Before the server went, the start-up chain and each rebuild ran the script; they go on doing so.
    const int runs = std::stoi(Main("select count(*) from ScriptRuns"));
    EXPECT_TRUE(WaitUntil([&] { return std::stoi(Main("select count(*) from ScriptRuns")) > runs; }, 30s));
}

}  // namespace
