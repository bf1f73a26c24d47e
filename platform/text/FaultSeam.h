// A fault seam: tests make "the Nth call of this kind fails" come true, once or from then on, in the platform
// layer's own calls, so that the code above meets a failure exactly where the system could give one. Production
// code never arms a seam; an unarmed seam costs one atomic load per call.
//
//     vek::FileFaults.FailNth(vek::fcRename, 2);        // the second rename from now fails, the others succeed
//     vek::DbFaults.FailNth(vek::dcCommit, 1, true);    // every commit from now fails
//     ... run the code ...
//     vek::FileFaults.Calls(vek::fcRename);             // renames since FailNth: >= 2 when the fault fired
//     vek::FileFaults.Reset();                          // every kind off again
//
// A seam can also end the process at the Nth call, before the call is made, as a power cut would: no destructor
// runs and nothing buffered is flushed. The built service arms such kills from the environment variable
// VEK_FAULT_KILL ("rename:3" or "commit:1,write:10"; the kinds are named in FileErrors.h and Database.h), so that an
// end-to-end test kills it at a chosen point without a debugger.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include <signal.h>
#include <unistd.h>

namespace vek {

template <typename Kind, std::size_t KindCount>
class TFaultSeam {
public:
    // Counting of the kind starts anew: the failAt-th call from now fails (1: the next one), and with fromThenOn
    // every call after it as well. failAt 0 (or less) switches the kind off.
    void FailNth(Kind kind, int failAt, bool fromThenOn = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_[kind] = {failAt > 0 ? failAt : 0, fromThenOn, false, 0};
        UpdateArmed();
    }
    // Counting of the kind starts anew: the process is killed (SIGKILL) at the killAt-th call from now.
    void KillNth(Kind kind, int killAt) {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_[kind] = {killAt > 0 ? killAt : 0, false, true, 0};
        UpdateArmed();
    }
    // Arms the kills that a setting such as "rename:3,commit:1" names; names[k] is the name of kind k. Items of
    // other seams' kinds are skipped, so one setting serves every seam.
    void KillFromSetting(std::string_view setting, const std::array<const char*, KindCount>& names) {
        while (!setting.empty()) {
            std::size_t comma = setting.find(',');
            std::string_view item = setting.substr(0, comma);
            setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
            std::size_t colon = item.find(':');
            if (colon == std::string_view::npos) continue;
            int at = std::atoi(std::string(item.substr(colon + 1)).c_str());
            for (std::size_t k = 0; k < KindCount; ++k) {
                if (item.substr(0, colon) == names[k]) KillNth(static_cast<Kind>(k), at);
            }
        }
    }
    // Switches every kind off.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_ = {};
        UpdateArmed();
    }
    // The calls of the kind since its FailNth (0 when it is off).
    int Calls(Kind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return plans_[kind].calls;
    }

    // For the platform layer, at each call of the kind: counts it; true when this call is to fail.
    bool Fails(Kind kind) {
        if (!armed_.load(std::memory_order_acquire)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        Plan& plan = plans_[kind];
        if (plan.failAt == 0) return false;
        ++plan.calls;
        if (plan.kill) {
            if (plan.calls == plan.failAt) ::kill(::getpid(), SIGKILL);
            return false;
        }
        return plan.calls == plan.failAt || (plan.fromThenOn && plan.calls > plan.failAt);
    }

private:
    struct Plan {
        int failAt = 0;
        bool fromThenOn = false;
        bool kill = false;
        int calls = 0;
    };
    void UpdateArmed() {
        bool any = false;
        for (const Plan& plan : plans_) any = any || plan.failAt > 0;
        armed_.store(any, std::memory_order_release);
    }

    mutable std::mutex mutex_;
    std::array<Plan, KindCount> plans_{};
    std::atomic<bool> armed_{false};
};

}  // namespace vek
