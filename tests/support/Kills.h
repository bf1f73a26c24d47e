// Crash tests of the built service: a kill at a chosen call of the file or database layer (the fault seams'
// VEK_FAULT_KILL), or at a random moment of a run, followed by a restart that must settle what the killed run
// left.
//
//     vektest::KillAtCall(installation, "rename:3");     // the third rename of the file layer ends the process
//     installation.Start();
//     ASSERT_TRUE(vektest::WaitForKill(installation, 60s));
//     vektest::NoKills(installation);                    // the restart runs to its end
#pragma once

#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/support/ServiceFixture.h"
#include "tests/support/WaitUntil.h"

namespace vektest {

// The next Start() runs with these kills armed ("kind:N" items, comma-separated: create, write, rename, delete,
// execute, post, commit).
inline void KillAtCall(ServiceInstallation& installation, const std::string& calls) {
    installation.SetEnvironment("VEK_FAULT_KILL", calls);
}
inline void NoKills(ServiceInstallation& installation) { installation.SetEnvironment("VEK_FAULT_KILL", ""); }

// Waits until the service has ended; true when a SIGKILL ended it.
inline bool WaitForKill(ServiceInstallation& installation, std::chrono::milliseconds timeout) {
    if (!WaitUntil([&] { return !installation.Running(); }, timeout)) return false;
    return installation.Stop() == 128 + SIGKILL;
}

// Kills the running service with SIGKILL at a random moment within the window, as a power cut would; the exit
// status afterwards tells whether it was still running when the signal came.
inline void KillAtRandom(ServiceInstallation& installation, std::chrono::milliseconds from,
                         std::chrono::milliseconds to, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> pick(from.count(), to.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(random)));
    installation.Stop(SIGKILL);
}

}  // namespace vektest
