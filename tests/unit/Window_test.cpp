/*
 * Exercises windows that live as entries in a folder: TMessageWindow opens one, FindWindowA looks
 * it up by class and caption, and SendMessageA carries WM_COPYDATA to it. The fixture points
 * VEK_WINDOWS_DIR at a temporary folder, which keeps the lookups away from windows outside the
 * test. Beyond plain delivery, the tests cover a receiver that does not answer, entries left by
 * ended processes, and the ownership and permissions of the folder.
 */
#include "platform/wm/Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/text/Exception.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WindowReceiver.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WindowFixture : public ::testing::Test {
protected:
    // The order of these members matters: dir_ copies the path from temp_, and windowsDir_ takes
    // its value from dir_.
    vektest::TempDir temp_;
    std::string dir_ = temp_.path();
    vektest::ScopedEnv windowsDir_{"VEK_WINDOWS_DIR", dir_.c_str()};
};

vek::LRESULT SendText(const vek::HWND& window, const std::string& text, vek::WPARAM wParam = 0) {
    // The size counts the terminating zero, so "WORKING" goes out as 8 bytes.
    vek::COPYDATASTRUCT data{1, static_cast<vek::DWORD>(text.size() + 1), text.c_str()};
    return vek::SendMessageA(window, vek::WM_COPYDATA, wParam, reinterpret_cast<vek::LPARAM>(&data));
}

TEST_F(WindowFixture, NoWindowNothingFoundNothingSent) {
    auto window = vek::FindWindowA("TMainForm", nullptr);
    EXPECT_FALSE(window);
    EXPECT_EQ(SendText(window, "OK"), 0);
}

TEST_F(WindowFixture, CopyDataReachesTheWindowWithItsZeroByte) {
    vektest::WindowReceiver receiver("VEK Watch", 7);
    // The class is found whatever its case, and the 7 given to the receiver comes back as the
    // result of the send.
    auto window = vek::FindWindowA("tmainform", nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(SendText(window, "WORKING", 1234), 7);
    auto messages = receiver.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes, std::string("WORKING\0", 8));
    EXPECT_EQ(messages[0].wParam, 1234u);
    EXPECT_EQ(messages[0].dwData, 1u);
}

TEST_F(WindowFixture, CaptionSelectsTheWindow) {
    vektest::WindowReceiver receiver("A/B #1");
    EXPECT_TRUE(vek::FindWindowA("TMainForm", "a/b #1"));
    EXPECT_FALSE(vek::FindWindowA("TMainForm", "other"));
    EXPECT_FALSE(vek::FindWindowA("TOtherForm", nullptr));
}

TEST_F(WindowFixture, AHungReceiverCostsTheSenderOnlyTheTimeOut) {
    // Since nobody runs this loop, the window exists but its messages stay unanswered.
    vek::Loop neverRun;
    vek::TMessageWindow hung("TMainForm", "hung", nullptr, neverRun);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SendText(hung.Handle(), "OK"), 0);
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound proves that the sender really waited, less 50 ms of slack; the upper one
    // that it gave up soon after the limit.
    EXPECT_GE(took, vek::SendMessageTimeout - 50ms);
    EXPECT_LT(took, vek::SendMessageTimeout + 500ms);
}

TEST_F(WindowFixture, SocketsOfDeadOwnersAreIgnoredAndCleared) {
    // A name as a window of a process that no longer runs leaves it behind.
    fs::path stale = fs::path(dir_) / "TMainForm#VEK Watch#999999999-1";
    std::ofstream(stale.string()) << "";
    EXPECT_FALSE(vek::FindWindowA("TMainForm", nullptr));
    vek::Loop loop;
    vek::TMessageWindow window("TOther", "", nullptr, loop);
    // Making a window of a different class is enough to have the dead entry removed.
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(WindowFixture, AMissingWindowsFolderIsMadeForItsOwnerAlone) {
    const std::string dir = dir_ + "/runtime/vek-windows";
    vektest::ScopedEnv windowsDir("VEK_WINDOWS_DIR", dir.c_str());
    vek::Loop loop;
    vek::TMessageWindow window("TMainForm", "", nullptr, loop);
    // The mask leaves just the permission bits, which must equal 0700.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(vek::FindWindowA("TMainForm", nullptr));
}

TEST_F(WindowFixture, AWindowsFolderOfAnotherUserOrALinkIsRefused) {
    const std::string link = dir_ + "/link";
    const std::string real = dir_ + "/real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, link);
    {
        vektest::ScopedEnv windowsDir("VEK_WINDOWS_DIR", link.c_str());
        vek::Loop loop;
        // The link is refused although its target is an ordinary folder of the same user.
        EXPECT_THROW(vek::TMessageWindow("TMainForm", "", nullptr, loop), vek::Exception);
    }
    // The link check has already run when the test is skipped here.
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    vek::Loop loop;
    vek::TMessageWindow window("TMainForm", "", nullptr, loop);
    ASSERT_TRUE(vek::FindWindowA("TMainForm", nullptr));
    // Another user takes the folder over: nothing is sent into it, and no window is made there.
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(vek::FindWindowA("TMainForm", nullptr));
    EXPECT_THROW(vek::TMessageWindow("TMainForm", "second", nullptr, loop), vek::Exception);
    // The checks since the first chown are EXPECTs, so even when they fail the folder still goes
    // back to root.
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
}

TEST_F(WindowFixture, DestroyedWindowIsGone) {
    {
        vek::Loop loop;
        vek::TMessageWindow window("TMainForm", "", nullptr, loop);
        EXPECT_TRUE(vek::FindWindowA("TMainForm", ""));
    }
    EXPECT_FALSE(vek::FindWindowA("TMainForm", nullptr));
}

}  // namespace
