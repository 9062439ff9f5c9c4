// Monotonic time and the hop test's millisecond delay.
#pragma once

#include <cstdint>

namespace tirelk {

int64_t monotonic_ns();

// Lets the kernel wake the process within about a microsecond of a deadline
// instead of the 50 us slack a normal thread gets.
void lower_timer_slack();

// Sleeps until the monotonic clock reaches deadline_ns. Returns early, with
// false, only when an exit signal has arrived.
bool sleep_until_ns(int64_t deadline_ns);

}  // namespace tirelk
