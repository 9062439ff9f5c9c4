// Exit-signal handling and output that a signal can always interrupt. The
// note and the jump out of a blocked write are the program-wide state a
// signal handler may touch.
#include "process/signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <fcntl.h>
#include <string>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tirelk {

namespace {

volatile std::sig_atomic_t caught_signal = 0;
std::vector<std::function<void()>> cleanups;
// Set on the way out after a signal: output that cannot be written at once is
// dropped, so that a reader that stopped reading cannot hold the exit up.
bool leaving_on_signal = false;

bool installed = false;  // install_exit_signals ran
sigjmp_buf write_jump;
volatile std::sig_atomic_t in_write = 0;

// Asynchronous signals whose default action ends the process. The fault
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT keep
// theirs: they mean the program itself went wrong. SIGPIPE is ignored.
constexpr int fixed_exit_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                      SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};

template <typename F>
void for_each_exit_signal(F f)
{
    for (int sig : fixed_exit_signals)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        f(sig);
}

void note_signal(int sig)
{
    caught_signal = sig;
    // A write blocked on output nobody reads: leave it (siglongjmp puts the
    // signal mask back as it was before the write, exit signals blocked).
    if (in_write) {
        in_write = 0;
        siglongjmp(write_jump, 1);
    }
}

sigset_t make_exit_set()
{
    sigset_t set;
    sigemptyset(&set);
    for_each_exit_signal([&](int sig) { sigaddset(&set, sig); });
    return set;
}

// Built once: it is needed around every write and at every check.
const sigset_t& exit_set()
{
    static const sigset_t set = make_exit_set();
    return set;
}

// A signal that arrived while the exit signals were blocked and no wait let
// it in (ppoll returns at once when input is ready, without delivering it).
void take_pending()
{
    // Only where the exit signals are ours and blocked: elsewhere (the
    // fuzzer, which times its runs with SIGALRM) a signal is not ours to take.
    if (caught_signal || !installed)
        return;

    const timespec now{0, 0};
    const int sig = sigtimedwait(&exit_set(), nullptr, &now);
    if (sig > 0)
        caught_signal = sig;
}

[[noreturn]] void exit_on_signal()
{
    leaving_on_signal = true;
    exit_with_cleanup(128 + caught_signal);
}

// One write(2), with the exit signals let in for exactly as long as it runs.
// A signal during it fails the write with EINTR; the program then ends at its
// next check, outside of stdio. The signal mask is not saved by the jump (a
// system call per write): the way back blocks the exit signals itself.
ssize_t write_once(int fd, const char* data, size_t len)
{
    if (sigsetjmp(write_jump, 0) != 0) {
        block_exit_signals();
        errno = EINTR;
        return -1;
    }
    in_write = 1;
    unblock_exit_signals();
    const ssize_t n = ::write(fd, data, len);
    const int err = errno;
    in_write = 0;
    block_exit_signals();
    errno = err;
    return n;
}

// What a write to the descriptor can do: never block (a file, /dev/null),
// block on a reader (a pipe takes PIPE_BUF bytes without blocking once it
// polls writable), block on a peer (a socket, which can be written without
// blocking), block on a terminal nobody reads (a stalled ssh link; written
// through a non-blocking description of its own), or block in ways only the
// write itself tells (a terminal that could not be opened again).
enum class OutKind { never_blocks, pipe, socket, terminal, other };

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
        while (p.revents == 0 && !caught_signal) {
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

GuardedOut::GuardedOut(int fd_, bool owns) : fd(fd_), owns_fd(owns), kind(static_cast<int>(out_kind(fd_)))
{
    if (kind == static_cast<int>(OutKind::other) && isatty(fd) == 1 && (twin = nonblocking_twin(fd)) >= 0)
        kind = static_cast<int>(OutKind::terminal);
}

void set_output_wait(OutputWait wait) { output_wait = std::move(wait); }

bool output_holds_sets() { return holding_sets; }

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


void install_exit_signals()
{
    struct sigaction sa{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait returns EINTR
    for_each_exit_signal([&](int sig) { sigaction(sig, &sa, nullptr); });
    block_exit_signals();
    installed = true;
}

void add_exit_cleanup(std::function<void()> cleanup) { cleanups.push_back(std::move(cleanup)); }

bool exit_signal_pending() { return caught_signal != 0; }

void exit_with_cleanup(int status)
{
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
        (*it)();
    std::fflush(stdout);
    std::exit(status);
}

void exit_if_signalled()
{
    take_pending();
    if (caught_signal)
        exit_on_signal();
}

void block_exit_signals() { sigprocmask(SIG_BLOCK, &exit_set(), nullptr); }

void unblock_exit_signals() { sigprocmask(SIG_UNBLOCK, &exit_set(), nullptr); }

sigset_t wait_mask()
{
    // Read once: nothing changes the program's signal mask between waits
    // but the blocking of the exit signals themselves.
    static const sigset_t mask = [] {
        sigset_t m;
        sigprocmask(SIG_SETMASK, nullptr, &m);
        for_each_exit_signal([&](int sig) { sigdelset(&m, sig); });
        return m;
    }();
    return mask;
}

bool write_all(GuardedOut& out, const char* data, size_t len)
{
    const auto kind = static_cast<OutKind>(out.kind);
    while (len > 0) {
        size_t chunk = len;
        if (leaving_on_signal) {
            // On the way out after a signal: what cannot be written at once is
            // dropped (and the write fails), so that nobody can hold the exit up.
            pollfd p{out.fd, POLLOUT, 0};
            if (kind != OutKind::never_blocks && (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))) {
                errno = EAGAIN;
                return false;
            }
            chunk = std::min<size_t>(len, PIPE_BUF);  // room for this much in a pipe that polls writable
        } else if (caught_signal && kind != OutKind::never_blocks) {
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
            if (room == 0 && !leaving_on_signal) {
                wait_for_room(out);
                continue;
            }
            if (kind == OutKind::pipe)
                n = ::write(out.fd, data, std::min<size_t>(chunk, PIPE_BUF));
            else
                n = write_once(out.fd, data, chunk);
        }
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (caught_signal)
                return false;
            continue;  // Ctrl-Z and fg
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full (a non-blocking descriptor, a socket): wait for room, not
            // mistake it for a reader that went away.
            if (leaving_on_signal)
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
