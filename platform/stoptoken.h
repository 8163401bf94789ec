// A request to stop, the one way a run learns of it: asked from any thread
// (a signal handler too, the ask being one lock-free store and one wake)
// and read by whatever waits or works on the run's behalf.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class TStopToken {
public:
    // Also wakes every thread sleeping on the token.
    void Ask();
    bool Asked() const { return FAsked.load() != 0; }
    // Takes the request back, for a program that catches its signals anew.
    void Clear() { FAsked.store(0); }
    // Sleeps for Milliseconds, or until the stop is asked if that comes
    // first: a long sleep costs a stop nothing. Callers go through
    // platform::Sleep(Milliseconds, Stop), where tests stand in for time.
    void SleepUnlessAsked(uint32_t Milliseconds) const;

private:
    // The word the sleepers wait on.
    std::atomic<uint32_t> FAsked{0};
    static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

} // namespace platform
