// The platform stand-in's record of requests: look-ups and the wait helpers.

#include <algorithm>
#include <cctype>

#include "platform_api_stand_in.h"

namespace kestrova::test {

namespace {

// Takes the text by value and lowercases it byte by byte through unsigned char, because
// std::tolower with a negative char value is undefined; which bytes change depends on the current
// C locale.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Compares names without regard to case and returns the value of the first match in the order
// headers iterates. A missing header gives an empty string, the same as a present header with an
// empty value; hasHeader tells the two apart.
std::string PlatformApiStandIn::Call::header(const std::string& name) const
{
    const std::string wanted = lowercase(name);
    for (const auto& [key, value] : headers) {
        if (lowercase(key) == wanted) return value;
    }
    return std::string();
}

bool PlatformApiStandIn::Call::hasHeader(const std::string& name) const
{
    const std::string wanted = lowercase(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&wanted](const auto& header) { return lowercase(header.first) == wanted; });
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep
// recording.
std::vector<PlatformApiStandIn::Call> PlatformApiStandIn::calls() const
{
    std::lock_guard guard(lock);
    return recorded;
}

// Only the calls of one route, still in recorded order.
std::vector<PlatformApiStandIn::Call> PlatformApiStandIn::calls(Route route) const
{
    std::lock_guard guard(lock);
    std::vector<Call> matching;
    for (const Call& call : recorded) {
        if (call.route == route) matching.push_back(call);
    }
    return matching;
}

std::size_t PlatformApiStandIn::callCount(Route route) const
{
    std::lock_guard guard(lock);
    return static_cast<std::size_t>(
        std::count_if(recorded.begin(), recorded.end(), [route](const Call& call) { return call.route == route; }));
}

// Statuses of this job's JobStatus calls in the order they were recorded; a job with none gives an
// empty vector.
std::vector<std::string> PlatformApiStandIn::statusesFor(const std::string& jobId) const
{
    std::lock_guard guard(lock);
    std::vector<std::string> statuses;
    for (const Call& call : recorded) {
        if (call.route == Route::JobStatus && call.jobId == jobId) statuses.push_back(call.status);
    }
    return statuses;
}

std::vector<std::string> PlatformApiStandIn::errorsFor(const std::string& jobId) const
{
    std::lock_guard guard(lock);
    std::vector<std::string> errors;
    for (const Call& call : recorded) {
        if (call.route == Route::PrintError && call.jobId == jobId) errors.push_back(call.error);
    }
    return errors;
}

// Empties the record only; the held counter that waitForHeld reads is left as it is.
void PlatformApiStandIn::clearCalls()
{
    std::lock_guard guard(lock);
    recorded.clear();
}

// The condition is checked once on entry and again after each wake-up of changed, always with lock
// held and given recorded directly. It returns true as soon as the condition holds, possibly at
// once, and false only when the timeout passes with it still false.
bool PlatformApiStandIn::waitFor(const std::function<bool(const std::vector<Call>&)>& condition,
                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return condition(recorded); });
}

// Met once at least count calls of the route are in the record; a count of 0 is met at once.
bool PlatformApiStandIn::waitForCalls(Route route, std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [route, count](const std::vector<Call>& all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [route](const Call& call) {
                       return call.route == route;
                   })) >= count;
        },
        timeout);
}

// Searches the whole record, so a matching status recorded before this call also counts, until
// clearCalls empties the record.
bool PlatformApiStandIn::waitForStatus(const std::string& jobId, const std::string& status,
                                       std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<Call>& all) {
            return std::any_of(all.begin(), all.end(), [&](const Call& call) {
                return call.route == Route::JobStatus && call.jobId == jobId && call.status == status;
            });
        },
        timeout);
}

bool PlatformApiStandIn::waitForError(const std::string& jobId, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<Call>& all) {
            return std::any_of(all.begin(), all.end(), [&](const Call& call) {
                return call.route == Route::PrintError && call.jobId == jobId;
            });
        },
        timeout);
}

// Uses the same lock and condition variable, but waits on the held counter rather than on the
// record.
bool PlatformApiStandIn::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return held >= count; });
}

}  // namespace kestrova::test
