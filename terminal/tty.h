// The console terminal's modes: as the program found it (put back on every
// way out and while the program is stopped with Ctrl-Z), and key-at-a-time
// without echo for the hop test.
#pragma once

namespace tirelk {

// Notes the terminal on fd as found, puts it back at exit, and takes over
// Ctrl-Z: stopped with the terminal as found, the mode in force at the stop
// back after fg. False when fd is no terminal.
bool take_terminal(int fd);

// True once after the program was stopped (Ctrl-Z) and continued.
bool resumed_after_stop();

// Key-at-a-time without echo (signals stay on, so Ctrl-C still ends the
// program), and back to the mode it came from. enter_key_mode is false when
// fd is not the terminal take_terminal took.
bool enter_key_mode(int fd);
void leave_key_mode(int fd);

}  // namespace tirelk
