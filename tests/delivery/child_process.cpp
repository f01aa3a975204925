// The lines a child prints, shared by both editions' child processes.

#include "child_process.h"

namespace kestrova::test {

// Runs only on the reader thread, so pending needs no lock; each complete line moves into output
// under the lock, and a trailing partial line waits for the next call: "ab\ncd" adds "ab" and
// keeps "cd".
void ChildProcess::addOutput(const char* data, std::size_t size)
{
    pending.append(data, size);
    std::size_t newline;
    bool added = false;
    while ((newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        // A Windows program's standard output is in text mode: its lines end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
            std::lock_guard guard(lock);
            output.push_back(std::move(line));
        }
        added = true;
        pending.erase(0, newline + 1);
    }
    // Waiters are woken only when at least one whole line was added.
    if (added) changed.notify_all();
}

void ChildProcess::outputEnded()
{
    {
        std::lock_guard guard(lock);
        outputClosed = true;
    }
    changed.notify_all();
}

// Scans every line stored so far, including lines that arrived before the call, and each line is
// tested once per call because checked only moves forward.
bool ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout, std::string* found)
{
    std::unique_lock guard(lock);
    std::size_t checked = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; checked < output.size(); ++checked) {
            if (match(output[checked])) {
                if (found != nullptr) *found = output[checked];
                return true;
            }
        }
        if (outputClosed) return false;
        // A timeout ends the wait only if no new line arrived in the meantime; otherwise the loop
        // tests the new lines first, and the next wait, being past the deadline, returns at once.
        if (changed.wait_until(guard, deadline) == std::cv_status::timeout && checked == output.size()) return false;
    }
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard guard(lock);
    // Returns a copy taken under the lock, so the reader thread can keep appending.
    return output;
}

}  // namespace kestrova::test
