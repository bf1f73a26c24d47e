#include "platform/wm/Window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vek-win-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("VEK_WINDOWS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEK_WINDOWS_DIR");
        fs::remove_all(dir_);
    }
    std::string dir_;
};

// A receiving window served by a loop on a thread of its own, as another process would serve it.
class ReceiverThread {
public:
    explicit ReceiverThread(std::string caption) {
        thread_ = std::thread([this, caption] {
            vek::Loop loop;
            vek::TMessageWindow window("TMainForm", caption, [this](vek::UINT msg, vek::WPARAM w, vek::LPARAM l) {
                if (msg != vek::WM_COPYDATA) return vek::LRESULT(-1);
                const auto* data = reinterpret_cast<const vek::COPYDATASTRUCT*>(l);
                std::lock_guard<std::mutex> lock(mutex_);
                texts_.emplace_back(static_cast<const char*>(data->lpData), data->cbData);
                wParam_ = w;
                dwData_ = data->dwData;
                return vek::LRESULT(7);
            }, loop);
            ready_ = true;
            loop.RunUntil([this] { return stop_.load(); }, 10s);
        });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    ~ReceiverThread() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    vek::WPARAM wParam_ = 0;
    vek::DWORD dwData_ = 0;

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

vek::LRESULT SendText(const vek::HWND& window, const std::string& text, vek::WPARAM wParam = 0) {
    vek::COPYDATASTRUCT data{1, static_cast<vek::DWORD>(text.size() + 1), text.c_str()};
    return vek::SendMessageA(window, vek::WM_COPYDATA, wParam, reinterpret_cast<vek::LPARAM>(&data));
}

TEST_F(WindowFixture, NoWindowNothingFoundNothingSent) {
    auto window = vek::FindWindowA("TMainForm", nullptr);
    EXPECT_FALSE(window);
    EXPECT_EQ(SendText(window, "OK"), 0);
}

TEST_F(WindowFixture, CopyDataReachesTheWindowWithItsZeroByte) {
    ReceiverThread receiver("VEK Watch");
    auto window = vek::FindWindowA("tmainform", nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(SendText(window, "WORKING", 1234), 7);
    ASSERT_EQ(receiver.Texts().size(), 1u);
    EXPECT_EQ(receiver.Texts()[0], std::string("WORKING\0", 8));
    EXPECT_EQ(receiver.wParam_, 1234u);
    EXPECT_EQ(receiver.dwData_, 1u);
}

TEST_F(WindowFixture, CaptionSelectsTheWindow) {
    ReceiverThread receiver("A/B #1");
    EXPECT_TRUE(vek::FindWindowA("TMainForm", "a/b #1"));
    EXPECT_FALSE(vek::FindWindowA("TMainForm", "other"));
    EXPECT_FALSE(vek::FindWindowA("TOtherForm", nullptr));
}

TEST_F(WindowFixture, AHungReceiverCostsTheSenderOnlyTheTimeOut) {
    vek::Loop neverRun;
    vek::TMessageWindow hung("TMainForm", "hung", nullptr, neverRun);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SendText(hung.Handle(), "OK"), 0);
    auto took = std::chrono::steady_clock::now() - started;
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
    EXPECT_FALSE(fs::exists(stale));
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
