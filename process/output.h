// Output that a signal can always interrupt and that waits for room in the
// program's one wait: the console's streams and the recordings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <poll.h>

namespace tirelk {

// What a write to a descriptor can do (output.cpp).
enum class OutKind : int;

// A descriptor written with write_all, and what went wrong with it.
struct GuardedOut {
    GuardedOut(int fd, bool owns_fd);
    int fd;
    bool owns_fd;                  // closed with its stream
    bool owned_by_stream = false;  // deleted with its stream
    bool discard = false;          // writes are dropped (a refused run's recording)
    int error = 0;                 // errno of the first failed write
    OutKind kind;                  // what a write to it can do (see output.cpp)
    int twin = -1;                 // a terminal's non-blocking description, written instead of fd
    // While it waits for room the network is served, but what is served may
    // write to this descriptor again (a set re-tunes, the re-tune records
    // its port writes): sets are then answered busy (output_holds_sets).
    bool holds_sets = false;
    bool in_write = false;         // its stream is being written out now
    // Written out before every write to this one: standard output, when
    // standard error shares its file (2>&1), so that the two keep the order
    // they have at a terminal.
    std::FILE* flush_first = nullptr;
};

// Whether a write to a descriptor that holds_sets waits for room: a set
// made now would write into the middle of it.
bool output_holds_sets();

// Whether any output waits for room now (the network is served from inside
// that write): nothing that writes output of its own may start here.
bool output_waiting();

// Writes all of data. It waits for room (also on a non-blocking descriptor)
// with the exit signals let in, so output nobody reads never holds off an
// exit signal; a write that can never block is made at once. On the way out
// after a signal, what cannot be written at once is dropped. False on a
// write error or a drop, with errno set.
bool write_all(GuardedOut& out, const char* data, size_t len);

// While output waits for room: waits on the descriptor (POLLOUT), serving
// the network meanwhile, with the exit signals let in. Never called from
// inside itself: a write made while serving waits plainly.
using OutputWait = std::function<void(pollfd&)>;
void set_output_wait(OutputWait wait);

// A stdio stream that writes with write_all; closing it closes the
// descriptor if out owns it, and deletes out if the stream owns it.
std::FILE* open_guarded_stream(GuardedOut* out, int buffering, size_t size);

// Points stdout and stderr at streams that write with write_all, buffered
// as before (standard output line by line at a terminal, else in blocks;
// standard error unbuffered).
void guard_standard_streams();

}  // namespace tirelk
