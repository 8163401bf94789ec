#include "stoptoken.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace platform {

namespace {

uint32_t* Word(const std::atomic<uint32_t>& Flag)
{
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&Flag));
}

} // namespace

void TStopToken::Ask()
{
    FAsked.store(1);
    // A plain system call, safe in a signal handler; errno is the
    // interrupted code's.
    const int saved = errno;
    syscall(SYS_futex, Word(FAsked), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    errno = saved;
}

void TStopToken::SleepUnlessAsked(uint32_t Milliseconds) const
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += Milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    // Sleeps while the word says "not asked", until the deadline on the
    // monotonic clock; woken early by a signal or for no reason, it sleeps on.
    while (!Asked()) {
        const long r = syscall(SYS_futex, Word(FAsked), FUTEX_WAIT_BITSET_PRIVATE, 0u, &deadline, nullptr,
                               FUTEX_BITSET_MATCH_ANY);
        if (r != 0 && errno == ETIMEDOUT)
            return;
    }
}

} // namespace platform
