// The parts of the atomic writer and reader that are the same in both editions: the test
// hooks and the short forms of the calls.
#include <mutex>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/atomic_file_hooks.h"

namespace kestrova {

namespace {

// Function-local statics are created on first use; this one mutex guards both hooks.
std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<bool(const std::string&)>& faultHook()
{
    static std::function<bool(const std::string&)> hook;
    return hook;
}

std::function<bool(const std::string&, AtomicWriteStep)>& stepFaultHook()
{
    static std::function<bool(const std::string&, AtomicWriteStep)> hook;
    return hook;
}

}  // namespace

// Both hooks are copied under the lock and called after it is released, so a hook may take long or
// set either hook itself without deadlocking, and a concurrent setter cannot destroy a function
// while it runs. The step hook is asked first; the path-only hook is asked only for Replace, and
// only when the step hook allowed it.
bool atomicWriteStepAllowed(const std::string& path, AtomicWriteStep step)
{
    std::function<bool(const std::string&)> hook;
    std::function<bool(const std::string&, AtomicWriteStep)> stepHook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = faultHook();
        stepHook = stepFaultHook();
    }
    bool allowed = !stepHook || stepHook(path, step);
    if (allowed && step == AtomicWriteStep::Replace && hook) allowed = hook(path);
    return allowed;
}

// Discards the failed step; the result and errorCode are those of the full form.
bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode)
{
    AtomicWriteStep ignored = AtomicWriteStep::None;
    return replaceFileAtomically(path, bytes, errorCode, ignored);
}

bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode)
{
    ReadFailure ignored = ReadFailure::None;
    return readWholeFile(path, maxBytes, bytes, notFound, errorCode, ignored);
}

void setAtomicWriteFaultHook(std::function<bool(const std::string& path)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    faultHook() = std::move(hook);
}

void setAtomicWriteStepFaultHook(std::function<bool(const std::string& path, AtomicWriteStep step)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    stepFaultHook() = std::move(hook);
}

}  // namespace kestrova
