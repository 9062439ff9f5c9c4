// One run of the driver on a given port: the real programs and the
// simulator differ only in the port they hand in.
#pragma once

#include <functional>

#include "link/port.h"
#include "variants/variant.h"

namespace tirelk {

// Runs the console on standard input and output; before_wait runs whenever
// the program is about to wait for input (the caller finishes its own
// recordings at exit, with add_exit_cleanup for an exit on a signal).
// Returns the exit status.
int run_driver(const Variant& v, Port& port, std::function<void()> before_wait);

}  // namespace tirelk
