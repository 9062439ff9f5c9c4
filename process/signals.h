// Ending the program cleanly on a signal.
//
// Every catchable signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals...) is an
// exit signal here. They stay blocked except while the program waits (for a
// line, for a key, in a dwell, for room to write its output), so they can
// never cut a re-tune and leave a frame half sent. The handler only notes the
// signal; the waiting code sees the note, runs the cleanups (terminal
// settings, recordings) and exits with status 128 + the signal's number. A
// signal that stays pending because input is always ready is taken at the
// next check, once per command line or hop-test cycle.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <sys/types.h>

namespace tirelk {

// Installs the handlers and blocks the exit signals.
void install_exit_signals();

// Cleanups run, newest first, before the program ends on a signal or a fatal
// error.
void add_exit_cleanup(std::function<void()> cleanup);

// Whether an exit signal has been delivered (while the exit signals were let
// in).
bool exit_signal_pending();

// Runs the cleanups and exits when an exit signal has arrived or is pending.
void exit_if_signalled();

// Runs the cleanups and exits. Output still buffered for standard output is
// written first.
[[noreturn]] void exit_with_cleanup(int status);

// The signal mask to wait with (ppoll): the current one less the exit signals.
sigset_t wait_mask();

// Lets the exit signals in for a wait that cannot take a mask.
void unblock_exit_signals();
void block_exit_signals();

// One write(2) with the exit signals let in for exactly as long as it runs
// (a signal fails it with EINTR, also one that blocks part way).
ssize_t interruptible_write(int fd, const char* data, size_t len);

// Set on the way out after a signal: output that cannot be written at once is
// then dropped, so that a reader that stopped reading cannot hold the exit up.
bool leaving_on_exit_signal();

}  // namespace tirelk
