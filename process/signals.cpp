// Exit-signal handling. The note and the jump out of a blocked write are the
// program-wide state a signal handler may touch.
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

}  // namespace

// One write(2), with the exit signals let in for exactly as long as it runs.
// A signal during it fails the write with EINTR; the program then ends at its
// next check, outside of stdio. The signal mask is not saved by the jump (a
// system call per write): the way back blocks the exit signals itself.
ssize_t interruptible_write(int fd, const char* data, size_t len)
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

bool leaving_on_exit_signal() { return leaving_on_signal; }

}  // namespace tirelk
