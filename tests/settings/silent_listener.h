#pragma once
// A loopback listener whose accept queue is full, so that further connection attempts get no
// answer at all: the kernel drops their SYNs while the queue stays full. Plays a printer host
// that never answers.

#include <cstdint>
#include <vector>

namespace kestrova::testing {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // True once connection attempts go unanswered.
    bool ready() const { return full; }
    std::uint16_t port() const { return listenPort; }

private:
    int listener = -1;
    std::vector<int> fillers;
    std::uint16_t listenPort = 0;
    bool full = false;
};

}  // namespace kestrova::testing
