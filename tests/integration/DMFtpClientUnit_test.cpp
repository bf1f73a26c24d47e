// The waits of the FTP data module in real time: the operation timer (10 s, shortened to 3 s here), its restart
// by progress and the client's 1 s data time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "ftp/DMFtpClientUnit.h"
#include "platform/loop/Loop.h"
#include "tests/support/FtpServers.h"
#include "tests/support/ScopedDelays.h"
#include "tests/support/ServiceLogFolder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ftptest::ScriptedFtpServer;

namespace {

// Runs the main loop until done holds, for at most 60 s. A failed ASSERT leaves only this
// function, so after an overlong wait the calling test carries on with its next line.
void Pump(const std::function<bool()>& done) {
    ASSERT_TRUE(vek::Loop::Main().RunUntil(done, 60s)) << "the wait did not end";
}

// Ends in a newline, so a test can append further command lines, as the download test does with
// RETR.
const char* kListed =
    "greet 220 ready\n"
    "USER 331 Password required\n"
    "PASS 230 Logged in\n"
    "SYST 215 UNIX Type: L8\n"
    "CWD 250 OK\n"
    "PWD 257 \"/\"\n"
    "LIST 150 Here | data-text -rw-r--r-- 1 u g 10 Jan 1 2021 f.bin\\r\\n | 226 Done\n";

class DMWaitTest : public ::testing::Test {
protected:
    void LoginAndList(const std::string& address) {
        dm.EnableTimer();
        dm.NetFtpClient->Login(address, "u", "p", "");
        // Waiting for Finished alone is enough: an expired operation timer sets it together with
        // TimedOut, which the next line rules out.
        Pump([&] { return dm.Finished; });
        ASSERT_FALSE(dm.TimedOut);
        dm.NetFtpClient->ChangeDir("/");
        dm.EnableDirsTimer();
        Pump([&] { return dm.DirsFinished || dm.DirsTimedOut; });
        ASSERT_TRUE(dm.DirsFinished);
    }

    // Members are built in this order and destroyed in reverse, so the 3 s period is in place
    // before dm exists and until it is gone.
    vektest::ScopedDelays delays{{.FtpOperationTimer = 3000}};
    ServiceLogFolder log;
    TDMFtpClient dm;
};

}  // namespace

TEST_F(DMWaitTest, ADownloadThatKeepsReceivingOutlastsTheOperationTimer) {
    std::string retr = "RETR 150 Sending";
    // Six pauses of 700 ms make 4.2 s, longer than the 3 s timer, while each single gap stays
    // below the 1 s data time-out. The blocks add up to the 600 bytes checked at the end.
    for (int i = 0; i < 6; ++i) retr += " | data-bytes 100 | sleep 700";
    retr += " | data-close | 226 Done\n";
    ScriptedFtpServer server(std::string(kListed) + retr);
    LoginAndList(server.Address());
    auto start = Clock::now();
    dm.EnableTimer();
    ASSERT_TRUE(dm.NetFtpClient->Retrieve("f.bin", "c:\\f.bin", rmReplace, 0));
    Pump([&] { return dm.Finished || dm.TimedOut; });
    EXPECT_GE(Clock::now() - start, 4s);
    EXPECT_FALSE(dm.TimedOut);
    EXPECT_EQ(std::filesystem::file_size(log.Path() / "f.bin"), 600u);
}

TEST_F(DMWaitTest, AConnectionClosedDuringTheLoginWaitEndsItByTheTimer) {
    ScriptedFtpServer server("greet 220 ready\nUSER close\n");
    // Taken before the timer is armed, so the measured time covers its whole period; the bound of
    // 2900 ms leaves 100 ms of tolerance.
    auto start = Clock::now();
    dm.EnableTimer();
    dm.NetFtpClient->Login(server.Address(), "u", "p", "");
    Pump([&] { return dm.Finished; });
    EXPECT_GE(Clock::now() - start, 2900ms);
    EXPECT_TRUE(dm.TimedOut);
    EXPECT_FALSE(dm.NetFtpClient->Connected());
    EXPECT_EQ(dm.NetFtpClient->ProcessState(), psClosed);
}

TEST_F(DMWaitTest, TheOperationTimerLeftRunningByTheFolderReportKeepsItsPeriod) {
    auto start = Clock::now();
    dm.EnableTimer();
    // The status handler is called directly, without a server: it sets Finished but leaves the
    // timer running.
    dm.NetFtpClientFtpStatus(dm.NetFtpClient.get(), fscCurrentDir, "/");
    EXPECT_TRUE(dm.Finished);
    // The condition never holds, so the loop simply runs for 1.2 s of the period.
    vek::Loop::Main().RunUntil([] { return false; }, 1200ms);
    dm.EnableTimer();  // on already: the period goes on from the first arming
    EXPECT_FALSE(dm.Finished);
    Pump([&] { return dm.TimedOut; });
    auto fired = Clock::now() - start;
    EXPECT_GE(fired, 2950ms);
    EXPECT_LT(fired, 4500ms);
    EXPECT_TRUE(dm.Finished);
}
