// One run of the driver on a given port: the real programs and the
// simulator differ only in the port they hand in.
#pragma once

#include <functional>

#include "link/port.h"
#include "plan/synth.h"
#include "variants/variant.h"

namespace tirelk {

// What the caller may add to a run; each may be empty.
struct DriverHooks {
    // Runs whenever the program is about to wait for input (recordings are
    // flushed there).
    std::function<void()> before_wait;
    // Runs after a re-tune that was refused (nothing was sent), with the
    // request in MHz.
    std::function<void(const Synth&, double MHz)> refused;
};

// Runs the console on standard input and output (the caller finishes its own
// recordings at exit, with add_exit_cleanup for an exit on a signal).
// Returns the exit status.
int run_driver(const Variant& v, Port& port, const DriverHooks& hooks);

}  // namespace tirelk
