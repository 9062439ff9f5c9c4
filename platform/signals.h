// Ending the program cleanly on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// The exit signals stay blocked except while the program waits (for a line,
// for a key, in a dwell), so they can never cut a re-tune and leave a frame
// half sent. The handler only notes the signal; the waiting code sees the
// note, runs the cleanups (terminal settings, trace file) and exits with
// status 128 + the signal's number.
#pragma once

#include <csignal>
#include <functional>

namespace tirelk {

// Installs the handlers and blocks the exit signals.
void install_exit_signals();

// Cleanups run, newest first, before the program ends on a signal or a fatal
// error.
void add_exit_cleanup(std::function<void()> cleanup);

bool exit_signal_pending();

// Runs the cleanups and exits when an exit signal has arrived.
void exit_if_signalled();

[[noreturn]] void exit_with_cleanup(int status);

// The signal mask to wait with (ppoll): the current one less the exit signals.
sigset_t wait_mask();

// Lets the exit signals in for a wait that cannot take a mask.
void unblock_exit_signals();
void block_exit_signals();

}  // namespace tirelk
