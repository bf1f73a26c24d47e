/*
 * Checks how TAppToAppMsg finds a window by class and optional caption and sends it text as
 * WM_COPYDATA. WindowReceiver plays the desktop program and records what arrives. Sending works
 * directly through SendString, or on a timer that needs the main loop to run.
 */
#include "scheduler/dmATAM.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"
#include "tests/support/WindowReceiver.h"

using namespace std::chrono_literals;

namespace {

class NotifierFixture : public ::testing::Test {
protected:
    vektest::TempDir windows_;
    // Windows are looked up in this private folder, so none outside the test can receive anything.
    vektest::ScopedEnv dir_{"VEK_WINDOWS_DIR", windows_.path().c_str()};
    TAppToAppMsg notifier_;
};

TEST_F(NotifierFixture, SendStringDeliversTheTextWithItsZeroByte) {
    vektest::WindowReceiver watcher("VEK Watch");
    notifier_.SetParams("TMainForm", nullptr, false, 1000, "OK", 4242);
    notifier_.SendString("WORKING");
    auto messages = watcher.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The explicit length keeps the zero: seven letters and the terminator make 8 bytes.
    EXPECT_EQ(messages[0].bytes, std::string("WORKING\0", 8));
    EXPECT_EQ(messages[0].dwData, 1u);
    EXPECT_EQ(messages[0].wParam, 4242u);
    EXPECT_EQ(CopyData.cbData, 8u);
}

TEST_F(NotifierFixture, NoWindowNothingDelivered) {
    notifier_.SetParams("TMainForm", nullptr, false, 1000, "OK", 1);
    EXPECT_EQ(notifier_.SendData(CopyData), 0);
    vektest::WindowReceiver other("x");
    // The class matches here, but a caption that is given has to match too.
    notifier_.SetParams("TMainForm", "another caption", false, 1000, "OK", 1);
    notifier_.SendString("OK");
    EXPECT_TRUE(other.Messages().empty());
}

TEST_F(NotifierFixture, AutoSendBeatsSendTheCurrentAutoText) {
    vektest::WindowReceiver watcher("VEK Watch");
    notifier_.SetParams("TMainForm", nullptr, true, 40, "OK", 1);
    EXPECT_TRUE(notifier_.AutoSend.Enabled());
    EXPECT_EQ(notifier_.AutoSend.Interval(), 40u);
    vek::Loop::Main().RunUntil([&] { return watcher.Messages().size() >= 2; }, 2s);
    // No SetParams is needed, as each beat reads AutoText afresh.
    notifier_.AutoText = "WORKING";
    vek::Loop::Main().RunUntil([&] { return watcher.Messages().size() >= 3; }, 2s);
    notifier_.AutoSend.SetEnabled(false);
    auto messages = watcher.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].bytes, std::string("OK\0", 3));
    EXPECT_EQ(messages.back().bytes, std::string("WORKING\0", 8));
}

}  // namespace
