/*
 * Drives a TDMFtpClient without a server by calling its timer operations and its status handler
 * directly. Two waits are followed, one for transfers and one for directory listings, each with a
 * finished flag, a timed-out flag and a timer. The tests take these six values as one Flags record
 * after each call, and compare the service log with the expected trace where the handler writes
 * one.
 */
#include "ftp/DMFtpClientUnit.h"

#include <gtest/gtest.h>

#include "tests/support/ServiceLogFolder.h"

namespace {

// The tables below fill this by position, so a change in the order of the members changes the
// meaning of each row.
struct Flags {
    bool finished, timedOut, dirsFinished, dirsTimedOut, timer, dirsTimer;
    bool operator==(const Flags&) const = default;
};

Flags Of(const TDMFtpClient& dm) {
    return {dm.Finished, dm.TimedOut, dm.DirsFinished, dm.DirsTimedOut, dm.ttTimeout.Enabled(), dm.ttDirs.Enabled()};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Flags;
// it makes a failed comparison readable.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << "{finished " << f.finished << ", timedOut " << f.timedOut << ", dirsFinished " << f.dirsFinished
        << ", dirsTimedOut " << f.dirsTimedOut << ", timer " << f.timer << ", dirsTimer " << f.dirsTimer << "}";
}

class DMFtpClientTest : public ::testing::Test {
protected:
    // Declared before dm, so the log folder is ready when the module is constructed and outlives
    // it.
    ServiceLogFolder log;
    TDMFtpClient dm;
};

}  // namespace

TEST_F(DMFtpClientTest, CreatedWithLinkedClientAndTreeAndQuietTimers) {
    EXPECT_EQ(Of(dm), (Flags{false, false, false, false, false, false}));
    EXPECT_EQ(dm.ttTimeout.Interval(), 10000u);
    EXPECT_EQ(dm.ttDirs.Interval(), 10000u);
    // The client and the tree point at each other with plain pointers, while the module owns both.
    EXPECT_EQ(dm.NetFtpClient->DirectoryTree, dm.NetFtpDirTree.get());
    EXPECT_EQ(dm.NetFtpDirTree->FtpClient, dm.NetFtpClient.get());
    EXPECT_EQ(dm.NetFtpClient->TransferTimeout, 1000u);
    EXPECT_EQ(dm.NetFtpClient->DefaultPort, 21);
    EXPECT_EQ(dm.NetFtpClient->FileType, ftAscii);
    EXPECT_FALSE(dm.NetFtpClient->PassiveMode());
    EXPECT_EQ(dm.NetFtpClient->GetIdleTimeout(), 0u);
    EXPECT_TRUE(dm.NetFtpClient->OnFtpStatus);
    dm.ModuleExit();
    EXPECT_EQ(dm.NetFtpDirTree, nullptr);
    EXPECT_EQ(dm.NetFtpClient, nullptr);
}

TEST_F(DMFtpClientTest, TimerOperationsSetTheirFlags) {
    struct Step {
        void (TDMFtpClient::*operation)();
        Flags after;
    };
    // The steps run in order on one object, so each row also holds what earlier steps left.
    // EnableDirsTimer shows finished as true because DisableTimer set it just before, and the
    // listing wait does not touch it.
    const Step steps[] = {
        {&TDMFtpClient::EnableTimer, {false, false, false, false, true, false}},
        {&TDMFtpClient::ttTimeoutTimer, {true, true, false, false, false, false}},
        {&TDMFtpClient::EnableTimer, {false, false, false, false, true, false}},
        {&TDMFtpClient::DisableTimer, {true, false, false, false, false, false}},
        {&TDMFtpClient::EnableDirsTimer, {true, false, false, false, false, true}},
        {&TDMFtpClient::ttDirsTimer, {true, false, false, true, false, false}},
        {&TDMFtpClient::EnableDirsTimer, {true, false, false, false, false, true}},
        {&TDMFtpClient::DisableDirsTimer, {true, false, true, false, false, false}},
    };
    for (const Step& step : steps) {
        (dm.*step.operation)();
        EXPECT_EQ(Of(dm), step.after);
    }
}

TEST_F(DMFtpClientTest, StatusesSetFlagsAndTrace) {
    struct Case {
        TNetFtpStatusCode code;
        const char* info;
        Flags after;
        std::vector<std::string> trace;
    };
    // Each case starts with both waits running.
    const std::string user = dm.NetFtpClient->UserName(), url = dm.NetFtpClient->URL();
    // Only the flags of the wait concerned change: fscDirList ends the listing wait and leaves the
    // transfer timer running. fscCurrentDir sets finished without stopping the timer. Code 12
    // stands for a status that the handler does nothing with beyond its two entry lines.
    const Case cases[] = {
        {fscClose, "", {false, false, false, false, true, true}, {"Connection closed."}},
        {fscOpen, "", {false, false, false, false, true, true}, {"Connected to " + url}},
        {fscLogin, "", {true, false, false, false, false, true}, {user + " logged on to " + url}},
        {fscLogout, "", {false, false, false, false, true, true}, {user + " logged out"}},
        {fscComplete, "", {true, false, false, false, false, true}, {"fscComplete"}},
        {fscCurrentDir, "/in", {true, false, false, false, true, true}, {"fscCurrentDir"}},
        {fscDirChanged, "", {false, false, false, false, true, true}, {}},
        {fscDirList, "x", {false, false, true, false, true, false}, {"Calling DisableDirsTimer"}},
        {fscInfo, " Features\r\n", {false, false, false, false, true, true}, {"Received INFO= Features"}},
        {fscProgress, "", {false, false, false, false, true, true}, {}},
        {fscTransferOK, "", {true, false, false, false, false, true}, {"fscTransferOK"}},
        {fscTimeout, "", {true, true, false, false, false, true}, {"Transfer timed out."}},
        {static_cast<TNetFtpStatusCode>(12), "", {false, false, false, false, true, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // Enabling a timer also clears the finished and timed-out flags of its wait, so each case
        // starts with all four flags false.
        dm.EnableTimer();
        dm.EnableDirsTimer();
        // Cleared last, so the entries compared below come from the handler alone.
        log.Clear();
        dm.NetFtpClientFtpStatus(dm.NetFtpClient.get(), c.code, c.info);
        EXPECT_EQ(Of(dm), c.after);
        std::vector<std::string> trace = {"Entering NetFtpClientFtpStatus", "StatusCode=" + std::to_string(c.code)};
        trace.insert(trace.end(), c.trace.begin(), c.trace.end());
        EXPECT_EQ(log.Entries(), trace);
        dm.DisableTimer();
        dm.DisableDirsTimer();
    }
    // These were set by the fscInfo case, and the later statuses left them as they were. The text
    // keeps its spaces and line end, although the log shows it trimmed.
    EXPECT_TRUE(dm.InfoReceived);
    EXPECT_EQ(dm.InfoText, " Features\r\n");
}

TEST_F(DMFtpClientTest, ALoginClearsAnEarlierListing) {
    dm.DisableDirsTimer();
    EXPECT_TRUE(dm.DirsFinished);
    // The table above cannot show this, since enabling the listing timer has already cleared
    // DirsFinished there.
    dm.NetFtpClientFtpStatus(dm.NetFtpClient.get(), fscLogin, "");
    EXPECT_FALSE(dm.DirsFinished);
}
