#pragma once
// Spooler calls with a time limit. The print spooler can hang (a stuck print processor, a
// network printer's port monitor, under Wine a scheduler that stopped answering), and its
// calls have no time-out of their own. Each call runs on one helper thread while the caller
// waits at most the call time-out; a call that does not return in time is left to the helper,
// and every later call (the clean-up of the document and of the printer handle) is queued
// behind it, so it runs if and when the hung call returns. The helper then ends by itself.
//
// Calls must not refer to the caller's stack: once a call has timed out the caller returns
// while the helper may still run it. Keep what they use in shared state (std::shared_ptr).

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrova {

// The error number reported for a spooler call that did not return in time (ERROR_TIMEOUT).
inline constexpr DWORD kSpoolerCallTimedOut = 1460;

// Applies to spooler work that starts afterwards; zero restores the default (30 seconds).
void setSpoolerCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds spoolerCallTimeout();

class SpoolerCalls {
public:
    // A call returns TRUE on success; on failure it returns FALSE and leaves its error number.
    using Call = std::function<BOOL(DWORD& error)>;

    SpoolerCalls();
    ~SpoolerCalls();  // lets the helper finish the queued calls; waits for it unless a call hung
    SpoolerCalls(const SpoolerCalls&) = delete;
    SpoolerCalls& operator=(const SpoolerCalls&) = delete;

    // Runs the call on the helper and waits up to the call time-out. True when it returned
    // TRUE in time. False with error set to the call's error, or to kSpoolerCallTimedOut when
    // it did not return in time; after a time-out every call is only queued and gives that.
    bool run(Call call, DWORD& error);
    // Queues a call whose result does not matter (ending, aborting, closing); it runs after
    // everything queued before it, even after a time-out.
    void queue(std::function<void()> call);
    // True once a call did not return in time.
    bool hung() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    bool started = false;
};

}  // namespace kestrova
