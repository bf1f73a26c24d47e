// The main thread's message loop over poll(): timers, posted messages and file descriptors.
//
// One turn: handle the posted messages that were queued when the turn began (FIFO), wait in poll() for the
// descriptors until the next timer is due (not at all when messages are pending), hand each ready descriptor to
// its handler, then fire each due timer once. ProcessMessages runs turns without waiting until one handles
// nothing, and may be called from inside any handler; so may a timer's own handler, which lets that timer fire
// again inside it, as on the platform this stands in for. Other threads post through PostFromThread (eventfd).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vek {

class TTimer;

class Loop {
public:
    using Clock = std::chrono::steady_clock;
    using FdHandler = std::function<void(short revents)>;

    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // The loop of the main thread, made on first use.
    static Loop& Main();

    // Queues a message from the loop's own thread; it runs after the current handler has returned.
    void Post(std::function<void()> message);
    // Queues a message from any thread and wakes the loop.
    void PostFromThread(std::function<void()> message);

    // Watches a descriptor for the poll() events given; returns an id for ModifyFd and RemoveFd.
    // A descriptor removed inside a turn gets no further events in that turn.
    int AddFd(int fd, short events, FdHandler handler);
    void ModifyFd(int id, short events);
    void RemoveFd(int id);

    // Handles what is pending without waiting.
    void ProcessMessages();
    // Runs turns, waiting when idle, until Terminate.
    void Run();
    // Runs turns until the condition holds or the time-out has passed; returns the condition's last value.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void Terminate();
    bool Terminated() const { return terminated_; }

private:
    friend class TTimer;
    struct Watch {
        int fd;
        short events;
        FdHandler handler;
    };

    // One turn; waits at most maxWaitMs in poll() when nothing is pending.
    bool Turn(int maxWaitMs);
    bool RunPosted();
    bool RunFds(int timeoutMs);
    bool RunTimers();
    int MsToNextTimer() const;

    void AddTimer(TTimer* timer);
    void RemoveTimer(TTimer* timer);

    std::deque<std::function<void()>> posted_;
    std::mutex threadMutex_;
    std::deque<std::function<void()>> threadPosted_;
    int wakeFd_ = -1;
    std::map<int, std::shared_ptr<Watch>> watches_;
    int nextWatchId_ = 1;
    std::vector<TTimer*> timers_;
    std::uint64_t timerSequence_ = 0;
    bool terminated_ = false;
};

// A timer of the loop. Interval 0 never fires; enabling an enabled timer keeps its running period; switching it
// off and on, or changing its interval, starts a full new interval.
class TTimer {
public:
    explicit TTimer(Loop& loop = Loop::Main());
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    std::function<void()> OnTimer;

    void SetInterval(unsigned milliseconds);
    unsigned Interval() const { return interval_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

private:
    friend class Loop;
    void Restart();

    Loop& loop_;
    unsigned interval_ = 1000;
    bool enabled_ = false;
    Loop::Clock::time_point due_{};
    std::uint64_t sequence_ = 0;  // equal deadlines fire in the order they were armed
};

}  // namespace vek
