// Clock access over clock_gettime / clock_nanosleep (CLOCK_MONOTONIC).
#include "process/clock.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

#include "process/signals.h"

namespace tirelk {

int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void lower_timer_slack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

bool sleep_until_ns(int64_t deadline_ns)
{
    // The kernel wakes a sleeping thread some 10 to 60 us late even with the
    // slack lowered, so the sleep ends this much early and the rest is spent
    // polling the clock: about 1 % of one core at the default 5 ms dwell.
    constexpr int64_t spin_ns = 80000;
    const int64_t wake_ns = deadline_ns - spin_ns;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(wake_ns % 1000000000);
    // A signal arriving between the check and the sleep is seen when the
    // dwell ends; the dwell is the only wait that cannot take a signal mask.
    unblock_exit_signals();
    bool slept = true;
    for (;;) {
        if (exit_signal_pending()) {
            slept = false;
            break;
        }
        if (monotonic_ns() >= wake_ns)
            break;
        // An absolute deadline: a sleep resumed after a stop has no drift.
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != EINTR)
            break;
    }
    while (slept && monotonic_ns() < deadline_ns) {
        if (exit_signal_pending())
            slept = false;
    }
    block_exit_signals();
    return slept;
}
}  // namespace tirelk
