// A receiving window of class "TMainForm" served by a loop on a thread of its own, as another process would
// serve it; it keeps what arrives by WM_COPYDATA.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wm/Window.h"

namespace vektest {

class WindowReceiver {
public:
    struct Message {
        vek::WPARAM wParam;
        vek::DWORD dwData;
        std::string bytes;  // cbData bytes, the zero byte included
    };

    explicit WindowReceiver(std::string caption, vek::LRESULT answer = 1) {
        thread_ = std::thread([this, caption, answer] {
            vek::Loop loop;
            vek::TMessageWindow window(
                "TMainForm", caption,
                [this, answer](vek::UINT msg, vek::WPARAM w, vek::LPARAM l) {
                    if (msg != vek::WM_COPYDATA) return vek::LRESULT(-1);
                    const auto* data = reinterpret_cast<const vek::COPYDATASTRUCT*>(l);
                    std::lock_guard<std::mutex> lock(mutex_);
                    messages_.push_back({w, data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
                    return answer;
                },
                loop);
            ready_ = true;
            loop.RunUntil([this] { return stop_.load(); }, std::chrono::seconds(30));
        });
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WindowReceiver() {
        stop_ = true;
        thread_.join();
    }
    WindowReceiver(const WindowReceiver&) = delete;
    WindowReceiver& operator=(const WindowReceiver&) = delete;

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

}  // namespace vektest
