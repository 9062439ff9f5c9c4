// Output a signal can always interrupt: every write of the program's streams
// and recordings, by what the descriptor can do, waiting for room in the
// program's one wait.
#include "process/output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/signals.h"

namespace tirelk {

// What a write to the descriptor can do: never block (a file, /dev/null),
// block on a reader (a pipe takes PIPE_BUF bytes without blocking once it
// polls writable), block on a peer (a socket, which can be written without
// blocking), block on a terminal nobody reads (a stalled ssh link; written
// through a non-blocking description of its own), or block in ways only the
// write itself tells (a terminal that could not be opened again).
enum class OutKind : int { never_blocks, pipe, socket, terminal, other };

namespace {

OutKind out_kind(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return OutKind::other;
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd)))
        return OutKind::never_blocks;
    if (S_ISFIFO(st.st_mode))
        return OutKind::pipe;
    if (S_ISSOCK(st.st_mode))
        return OutKind::socket;
    return OutKind::other;
}

// The terminal on fd opened once more, non-blocking: a description of its
// own, so that the shell's (shared with standard input and the other
// streams) stays as it is. -1 when it cannot be had.
int nonblocking_twin(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int twin = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (twin < 0)
        return -1;
    if (twin > STDERR_FILENO)
        return twin;
    // Never on 0-2: a standard descriptor closed at start stays closed.
    const int high = fcntl(twin, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(twin);
    return high;
}

OutputWait output_wait;  // serves the network while the output has no room
bool in_output_wait = false;
bool holding_sets = false;  // the output waiting now holds sets off

// Waits until out can be written, with the exit signals let in and the
// network served (unless this wait is itself inside the serving).
void wait_for_room(const GuardedOut& out)
{
    const int fd = out.fd;
    if (output_wait && !in_output_wait) {
        in_output_wait = true;
        holding_sets = out.holds_sets;
        pollfd p{fd, POLLOUT, 0};
        while (p.revents == 0 && !exit_signal_pending()) {
            p = pollfd{fd, POLLOUT, 0};
            output_wait(p);
        }
        holding_sets = false;
        in_output_wait = false;
        return;
    }
    pollfd p{fd, POLLOUT, 0};
    const sigset_t mask = wait_mask();
    ppoll(&p, 1, nullptr, &mask);
}

// Whether fd has room now, letting a pending exit signal in on the way: 1
// room, 0 none, -1 the descriptor is broken (the write will say how), -2 a
// signal came.
int room_now(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    const timespec zero{0, 0};
    const sigset_t mask = wait_mask();
    if (ppoll(&p, 1, &zero, &mask) < 0)
        return -2;
    if (p.revents & POLLOUT)
        return 1;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 0;
}

ssize_t guarded_write(void* cookie, const char* data, size_t len)
{
    auto* out = static_cast<GuardedOut*>(cookie);
    if (out->discard)
        return static_cast<ssize_t>(len);
    if (out->flush_first)
        std::fflush(out->flush_first);
    // A wait for room inside this write must not flush the same stream again.
    out->in_write = true;
    const bool written = write_all(*out, data, len);
    out->in_write = false;
    if (written)
        return static_cast<ssize_t>(len);
    if (out->error == 0)
        out->error = errno != 0 ? errno : EIO;
    return -1;
}

int guarded_close(void* cookie)
{
    auto* out = static_cast<GuardedOut*>(cookie);
    if (out->twin >= 0)
        ::close(out->twin);
    const int rc = out->owns_fd ? ::close(out->fd) : 0;
    if (out->owned_by_stream)
        delete out;
    return rc;
}
}  // namespace

GuardedOut::GuardedOut(int fd_, bool owns) : fd(fd_), owns_fd(owns), kind(out_kind(fd_))
{
    if (kind == OutKind::other && isatty(fd) == 1 && (twin = nonblocking_twin(fd)) >= 0)
        kind = OutKind::terminal;
}

void set_output_wait(OutputWait wait) { output_wait = std::move(wait); }

bool output_holds_sets() { return holding_sets; }

bool output_waiting() { return in_output_wait; }

std::FILE* open_guarded_stream(GuardedOut* out, int buffering, size_t size)
{
    cookie_io_functions_t io{};
    io.write = guarded_write;
    io.close = guarded_close;
    std::FILE* f = fopencookie(out, "w", io);
    if (f)
        std::setvbuf(f, nullptr, buffering, buffering == _IONBF ? 0 : size);
    return f;
}


bool write_all(GuardedOut& out, const char* data, size_t len)
{
    const OutKind kind = out.kind;
    while (len > 0) {
        size_t chunk = len;
        if (leaving_on_exit_signal()) {
            // On the way out after a signal: what cannot be written at once is
            // dropped (and the write fails), so that nobody can hold the exit up.
            pollfd p{out.fd, POLLOUT, 0};
            if (kind != OutKind::never_blocks && (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))) {
                errno = EAGAIN;
                return false;
            }
            chunk = std::min<size_t>(len, PIPE_BUF);  // room for this much in a pipe that polls writable
        } else if (exit_signal_pending() && kind != OutKind::never_blocks) {
            // A write that cannot block is made whole: a signal is no failure
            // of a regular file, and the exit writes what is left anyway.
            errno = EINTR;
            return false;
        }
        ssize_t n;
        if (kind == OutKind::never_blocks || kind == OutKind::socket) {
            n = kind == OutKind::socket ? send(out.fd, data, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                        : ::write(out.fd, data, chunk);
        } else if (kind == OutKind::terminal) {
            // Never blocks: a terminal without room says EAGAIN, and the
            // wait for room below serves the network.
            n = ::write(out.twin, data, chunk);
        } else {
            // A pipe or a terminal is written once it has room, so that a
            // wait for the reader serves the network. A pipe that polls
            // writable takes PIPE_BUF bytes without blocking, with the exit
            // signals blocked; a terminal is written with them let in, as
            // it may still block part way.
            const int room = room_now(out.fd);
            if (room == -2)
                continue;
            if (room == 0 && !leaving_on_exit_signal()) {
                wait_for_room(out);
                continue;
            }
            if (kind == OutKind::pipe)
                n = ::write(out.fd, data, std::min<size_t>(chunk, PIPE_BUF));
            else
                n = interruptible_write(out.fd, data, chunk);
        }
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (exit_signal_pending())
                return false;
            continue;  // Ctrl-Z and fg
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full (a non-blocking descriptor, a socket): wait for room, not
            // mistake it for a reader that went away.
            if (leaving_on_exit_signal())
                return false;
            wait_for_room(out);
            continue;
        }
        return false;
    }
    return true;
}

void guard_standard_streams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Kept for the whole run: the streams outlive every scope.
    static GuardedOut out_state(STDOUT_FILENO, false);
    static GuardedOut err_state(STDERR_FILENO, false);
    if (std::FILE* out = open_guarded_stream(&out_state, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ))
        stdout = out;
    struct stat o{}, e{};
    if (fstat(STDOUT_FILENO, &o) == 0 && fstat(STDERR_FILENO, &e) == 0 && o.st_dev == e.st_dev && o.st_ino == e.st_ino)
        err_state.flush_first = stdout;
    if (std::FILE* err = open_guarded_stream(&err_state, _IONBF, 0))
        stderr = err;
}


}  // namespace tirelk
