// A fault seam: tests make "the Nth call of this kind fails" come true, once or from then on, in the platform
// layer's own calls, so that the code above meets a failure exactly where the system could give one. Production
// code never arms a seam; an unarmed seam costs one atomic load per call.
//
//     vek::FileFaults.FailNth(vek::fcRename, 2);        // the second rename from now fails, the others succeed
//     vek::DbFaults.FailNth(vek::dcCommit, 1, true);    // every commit from now fails
//     ... run the code ...
//     vek::FileFaults.Calls(vek::fcRename);             // renames since FailNth: >= 2 when the fault fired
//     vek::FileFaults.Reset();                          // every kind off again
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace vek {

template <typename Kind, std::size_t KindCount>
class TFaultSeam {
public:
    // Counting of the kind starts anew: the failAt-th call from now fails (1: the next one), and with fromThenOn
    // every call after it as well. failAt 0 (or less) switches the kind off.
    void FailNth(Kind kind, int failAt, bool fromThenOn = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_[kind] = {failAt > 0 ? failAt : 0, fromThenOn, 0};
        UpdateArmed();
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
        return plan.calls == plan.failAt || (plan.fromThenOn && plan.calls > plan.failAt);
    }

private:
    struct Plan {
        int failAt = 0;
        bool fromThenOn = false;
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
