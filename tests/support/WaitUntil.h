// Waiting on a condition instead of a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vektest {

// Waits until the condition holds, looking every poll; false when the time-out passed first.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace vektest
