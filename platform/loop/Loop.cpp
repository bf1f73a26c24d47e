/*
 * Runs messages, descriptor handlers and timers one after another on a single thread. A turn first
 * empties the queue of posted messages, then polls the descriptors, waiting only if no message
 * ran, and last fires the due timers. Other threads hand in work through a mutex-guarded queue and
 * an eventfd that ends the wait. The loop's own queue, watches and timers have no lock, so they
 * belong to the thread that runs the turns. Handlers may post, remove watches, destroy timers or
 * run nested turns, which is why the code works on copies and checks again before each call.
 */
#include "platform/loop/Loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vek {

Loop::Loop() {
    // Non-blocking, so neither a wake-up write nor the read in RunFds can stall its thread.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Loop::~Loop() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

Loop& Loop::Main() {
    static Loop loop;
    return loop;
}

// Needs no wake-up write: the next turn runs the queue before it polls.
void Loop::Post(std::function<void()> message) { posted_.push_back(std::move(message)); }

void Loop::PostFromThread(std::function<void()> message) {
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        threadPosted_.push_back(std::move(message));
    }
    // Written after the message is queued, so the woken loop finds it. Several writes may merge
    // into one wake-up, which is enough because RunPosted takes the whole queue.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

int Loop::AddFd(int fd, short events, FdHandler handler) {
    // Ids come from a counter, not the descriptor, so an old id cannot hit a newer watch on a
    // reused descriptor number.
    int id = nextWatchId_++;
    watches_[id] = std::make_shared<Watch>(Watch{fd, events, std::move(handler)});
    return id;
}

void Loop::ModifyFd(int id, short events) {
    auto it = watches_.find(id);
    // With events 0 the watch stays registered but is left out of the poll.
    if (it != watches_.end()) it->second->events = events;
}

void Loop::RemoveFd(int id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->handler = nullptr;  // a removed watch may still sit in the turn's ready list
    watches_.erase(it);
}

void Loop::ProcessMessages() {
    // Goes on until a turn handles nothing, so a message that always posts another keeps this from
    // returning.
    while (Turn(0)) {
    }
}

void Loop::Run() {
    // Clears an earlier Terminate(), which therefore counts only once Run has begun.
    terminated_ = false;
    while (!terminated_) Turn(100);
}

bool Loop::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (!condition()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return condition();
        // Waits at most 100 ms at a time so that the condition is looked at again: an idle 250 ms
        // time-out waits about 100, 100 and 50.
        Turn(static_cast<int>(std::min<long>(left, 100)));
    }
    return true;
}

void Loop::Terminate() {
    terminated_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

bool Loop::Turn(int maxWaitMs) {
    bool handled = RunPosted();
    int timeout = 0;
    if (maxWaitMs > 0 && !handled && posted_.empty()) {
        timeout = MsToNextTimer();
        if (timeout < 0 || timeout > maxWaitMs) timeout = maxWaitMs;
    }
    // The |= always evaluates its right side, so descriptors and timers get their chance even
    // after messages ran.
    handled |= RunFds(timeout);
    handled |= RunTimers();
    return handled;
}

bool Loop::RunPosted() {
    {
        // The lock covers only the move; messages run without it and may call PostFromThread
        // themselves.
        std::lock_guard<std::mutex> lock(threadMutex_);
        while (!threadPosted_.empty()) {
            posted_.push_back(std::move(threadPosted_.front()));
            threadPosted_.pop_front();
        }
    }
    // Only what was queued when the turn began: a message posted by a handler waits for the next turn.
    std::size_t count = posted_.size();
    // A message that runs a nested turn can drain the queue, hence the second test.
    for (std::size_t i = 0; i < count && !posted_.empty(); ++i) {
        auto message = std::move(posted_.front());
        posted_.pop_front();
        if (message) message();
    }
    return count > 0;
}

bool Loop::RunFds(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Watch>> watched;
    fds.push_back({wakeFd_, POLLIN, 0});
    // An empty entry for the wake descriptor keeps both vectors on the same index.
    watched.push_back(nullptr);
    for (auto& [id, watch] : watches_) {
        if (watch->events == 0) continue;
        fds.push_back({watch->fd, watch->events, 0});
        watched.push_back(watch);
    }
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) return false;
    bool handled = false;
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        // Resets the counter; otherwise every later poll would return at once.
        [[maybe_unused]] ssize_t r = read(wakeFd_, &value, sizeof value);
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Reports queued messages as work, so ProcessMessages makes another turn to run them.
        handled = !threadPosted_.empty();
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Copy: the handler may remove its own watch.
        auto handler = watched[i]->handler;
        if (!handler) continue;
        handler(fds[i].revents);
        handled = true;
    }
    return handled;
}

bool Loop::RunTimers() {
    auto now = Clock::now();
    std::vector<TTimer*> due;
    for (TTimer* t : timers_)
        if (t->enabled_ && t->interval_ > 0 && t->due_ <= now) due.push_back(t);
    std::sort(due.begin(), due.end(), [](TTimer* a, TTimer* b) {
        return a->due_ != b->due_ ? a->due_ < b->due_ : a->sequence_ < b->sequence_;
    });
    bool handled = false;
    for (TTimer* t : due) {
        // A handler may switch off or destroy other due timers.
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
        // An earlier handler may have disabled or restarted this timer since the list was made.
        if (!t->enabled_ || t->interval_ == 0 || t->due_ > now) continue;
        // Counted from now and set before the handler runs: a 100 ms timer served 350 ms late
        // fires once, not several times, and a nested turn does not fire it again immediately.
        t->due_ = Clock::now() + std::chrono::milliseconds(t->interval_);
        handled = true;
        if (t->OnTimer) {
            auto handler = t->OnTimer;  // the handler may destroy its timer
            handler();
        }
    }
    return handled;
}

int Loop::MsToNextTimer() const {
    auto now = Clock::now();
    long best = -1;
    for (const TTimer* t : timers_) {
        if (!t->enabled_ || t->interval_ == 0) continue;
        // The cast cuts off fractions, so 4.6 ms becomes 4; adding 1 keeps poll from waking before
        // the timer is due. An overdue timer gives 0, and no active timer gives -1.
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t->due_ - now).count() + 1;
        if (ms < 0) ms = 0;
        if (best < 0 || ms < best) best = ms;
    }
    return static_cast<int>(best);
}

void Loop::AddTimer(TTimer* timer) { timers_.push_back(timer); }

void Loop::RemoveTimer(TTimer* timer) { timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end()); }

// The loop keeps a plain pointer until the destructor removes it, so the loop must outlive its
// timers.
TTimer::TTimer(Loop& loop) : loop_(loop) { loop_.AddTimer(this); }

TTimer::~TTimer() { loop_.RemoveTimer(this); }

void TTimer::SetInterval(unsigned milliseconds) {
    // Setting the same interval does not restart the countdown.
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    if (enabled_) Restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) Restart();
}

void TTimer::Restart() {
    due_ = Loop::Clock::now() + std::chrono::milliseconds(interval_);
    // Orders timers with equal due times: the one restarted first fires first.
    sequence_ = ++loop_.timerSequence_;
}

}  // namespace vek
