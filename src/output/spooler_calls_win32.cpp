/*
 * Runs spooler calls on one detached helper thread that drains a queue kept in shared state. run()
 * queues a call and waits on the condition variable until its result is marked done or the
 * deadline passes, while queue() only appends. Counts of submitted and finished calls let the
 * destructor wait for the queue to drain, unless a time-out was recorded.
 */
#include "output/spooler_calls_win32.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrova {

namespace {

constexpr std::chrono::milliseconds kDefaultCallTimeout{30000};
// Zero means no override, and spoolerCallTimeout then gives the 30-second default; a negative
// value gives the default too.
std::atomic<std::chrono::milliseconds::rep> timeoutOverride{0};

}  // namespace

void setSpoolerCallTimeout(std::chrono::milliseconds timeout) { timeoutOverride = timeout.count(); }

std::chrono::milliseconds spoolerCallTimeout()
{
    const std::chrono::milliseconds overridden(timeoutOverride.load());
    return overridden.count() > 0 ? overridden : kDefaultCallTimeout;
}

struct SpoolerCalls::Shared {
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    std::deque<std::function<void()>> waiting;
    bool closing = false;
    bool timedOut = false;
    std::uint64_t submittedCalls = 0;
    std::uint64_t finishedCalls = 0;

    void serve()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Wakes on new work or on closing; while closing, the helper returns only once the
            // queue is empty, so work still queued is run first.
            changed.wait(guard, [&] { return !waiting.empty() || closing; });
            if (waiting.empty()) return;
            std::function<void()> next = std::move(waiting.front());
            waiting.pop_front();
            // Unlocked while the call runs: run()'s wrapper takes this same lock to store its
            // result, and callers must be able to time out and queue more in the meantime.
            guard.unlock();
            next();
            guard.lock();
            // Counted only after the call returns; the destructor waits for this to reach
            // submittedCalls.
            ++finishedCalls;
            changed.notify_all();
        }
    }
};

SpoolerCalls::SpoolerCalls() : shared(std::make_shared<Shared>())
{
    try {
        // The thread keeps its own shared_ptr, so Shared stays alive while the helper is still
        // inside a hung call.
        std::thread([state = shared] { state->serve(); }).detach();
        started = true;
    } catch (const std::system_error&) {
        started = false;  // every call then runs on the caller's thread, without a time limit
    }
}

SpoolerCalls::~SpoolerCalls()
{
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->closing = true;
    shared->changed.notify_all();
    if (!started || shared->timedOut) return;  // a hung helper ends by itself when it can
    // The queued clean-up runs before this returns, so handles never outlive the caller.
    shared->changed.wait(guard, [&] { return shared->waiting.empty() && shared->finishedCalls == shared->submittedCalls; });
}

bool SpoolerCalls::hung() const
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->timedOut;
}

void SpoolerCalls::queue(std::function<void()> call)
{
    if (!started) {
        call();
        return;
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->waiting.push_back(std::move(call));
    ++shared->submittedCalls;
    shared->changed.notify_all();
}

bool SpoolerCalls::run(Call call, DWORD& error)
{
    if (!started) {
        error = 0;
        return call(error) != FALSE;
    }
    struct Result {
        bool done = false;
        BOOL ok = FALSE;
        DWORD error = 0;
    };
    // Shared, because after a time-out the helper may still write the result once this method has
    // returned.
    auto result = std::make_shared<Result>();
    const auto deadline = std::chrono::steady_clock::now() + spoolerCallTimeout();
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->waiting.push_back([state = shared, result, call = std::move(call)] {
        DWORD callError = 0;
        const BOOL ok = call(callError);
        std::lock_guard<std::mutex> resultGuard(state->lock);
        result->ok = ok;
        result->error = callError;
        result->done = true;
    });
    ++shared->submittedCalls;
    shared->changed.notify_all();
    // Behind a hung call this one only waits its turn; it runs if the hung one returns.
    if (shared->timedOut) {
        error = kSpoolerCallTimedOut;
        return false;
    }
    // With a predicate, wait_until returns false only when the deadline passed before the result
    // was done; the hung flag then stays set.
    if (!shared->changed.wait_until(guard, deadline, [&] { return result->done; })) {
        shared->timedOut = true;
        error = kSpoolerCallTimedOut;
        return false;
    }
    error = result->error;
    return result->ok != FALSE;
}

}  // namespace kestrova
