/*
 * Runs the event loop with posted callbacks, timers, a second thread and a pipe. ProcessMessages
 * handles what is ready, Run goes on until Terminate, and RunUntil stops when its condition holds
 * or its time is up. The timer tests choose their waits so that a kept period and a restarted one
 * give different counts.
 */
#include "platform/loop/Loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace std::chrono_literals;
using vek::Loop;
using vek::TTimer;

TEST(Loop, PostedMessagesRunInOrderAfterTheirPoster) {
    Loop loop;
    std::string trace;
    // "c" is posted while the first callback runs, so it queues behind "b", yet the same
    // ProcessMessages call still reaches it.
    loop.Post([&] {
        loop.Post([&] { trace += "c"; });
        trace += "a";
    });
    loop.Post([&] { trace += "b"; });
    loop.ProcessMessages();
    EXPECT_EQ(trace, "abc");
}

TEST(Loop, IntervalZeroNeverFires) {
    Loop loop;
    TTimer timer(loop);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(0);
    timer.SetEnabled(true);
    loop.RunUntil([] { return false; }, 60ms);
    EXPECT_EQ(fired, 0);
}

TEST(Loop, EnablingAnEnabledTimerKeepsItsPeriod) {
    Loop loop;
    TTimer timer(loop);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(160);
    timer.SetEnabled(true);
    loop.RunUntil([] { return false; }, 100ms);
    timer.SetEnabled(true);  // no restart: still due about 60 ms from now
    // The two waits end at about 220 ms: past the original deadline of 160 ms, but before the 260
    // ms a restart at 100 ms would give.
    loop.RunUntil([&] { return fired > 0; }, 120ms);
    EXPECT_EQ(fired, 1);
}

TEST(Loop, OffThenOnStartsAFullInterval) {
    Loop loop;
    TTimer timer(loop);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(160);
    timer.SetEnabled(true);
    loop.RunUntil([] { return false; }, 100ms);
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    // Re-enabled at about 100 ms, the timer is due at 260 ms. This wait ends near 220 ms and sees
    // nothing; the next one crosses the deadline.
    loop.RunUntil([&] { return fired > 0; }, 120ms);
    EXPECT_EQ(fired, 0);
    loop.RunUntil([&] { return fired > 0; }, 200ms);
    EXPECT_EQ(fired, 1);
}

TEST(Loop, TimersOfEqualDeadlineFireInArmingOrder) {
    Loop loop;
    TTimer first(loop), second(loop);
    std::string trace;
    // Handlers are assigned in the opposite order to the arming, so "12" can only come from the
    // arming. Each handler switches its timer off to keep the trace at two letters.
    second.OnTimer = [&] { trace += "2"; second.SetEnabled(false); };
    first.OnTimer = [&] { trace += "1"; first.SetEnabled(false); };
    first.SetInterval(10);
    second.SetInterval(10);
    first.SetEnabled(true);
    second.SetEnabled(true);
    loop.RunUntil([&] { return trace.size() == 2; }, 200ms);
    EXPECT_EQ(trace, "12");
}

TEST(Loop, NestedProcessMessagesHandlesOtherTimersAndPosts) {
    Loop loop;
    TTimer outer(loop), inner(loop);
    int innerFired = 0;
    bool postRan = false;
    inner.OnTimer = [&] { ++innerFired; };
    inner.SetInterval(10);
    outer.SetInterval(10);
    outer.OnTimer = [&] {
        // Off before the nested loop starts, or the handler would be entered again from inside
        // itself.
        outer.SetEnabled(false);
        loop.Post([&] { postRan = true; });
        // 80 ms leave room for about eight inner firings; asking for three tolerates a slow
        // machine.
        auto end = Loop::Clock::now() + 80ms;
        while (Loop::Clock::now() < end) {
            loop.ProcessMessages();
            usleep(2000);
        }
        loop.Terminate();
    };
    outer.SetEnabled(true);
    inner.SetEnabled(true);
    loop.Run();
    EXPECT_TRUE(postRan);
    EXPECT_GE(innerFired, 3);
}

TEST(Loop, PostFromAnotherThreadWakesTheLoop) {
    Loop loop;
    std::thread::id ranOn;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        loop.PostFromThread([&] {
            ranOn = std::this_thread::get_id();
            loop.Terminate();
        });
    });
    // Nothing else is due, so only the post from the other thread can end this wait.
    loop.Run();
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Loop, DescriptorHandlerSeesReadiness) {
    Loop loop;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    int id = loop.AddFd(p[0], POLLIN, [&](short) {
        char buf[16];
        ssize_t n = read(p[0], buf, sizeof buf);
        got.append(buf, n > 0 ? n : 0);
    });
    ASSERT_EQ(write(p[1], "hi", 2), 2);
    loop.RunUntil([&] { return !got.empty(); }, 200ms);
    EXPECT_EQ(got, "hi");
    loop.RemoveFd(id);
    // The handler is gone, so this byte stays unread in the pipe and the text does not grow.
    ASSERT_EQ(write(p[1], "x", 1), 1);
    loop.ProcessMessages();
    EXPECT_EQ(got, "hi");
    close(p[0]);
    close(p[1]);
}
