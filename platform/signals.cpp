// Exit-signal handling. The note is the one program-wide flag a signal
// handler may set.
#include "platform/signals.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tirelk {

namespace {

// Turns four signals into an orderly exit: the handler stores the number in caught_signal, and
// exit_if_signalled, called from ordinary code, runs the cleanups and leaves. install_exit_signals
// sets this up; a wait then lets the signals in through wait_mask, or between unblock_exit_signals
// and block_exit_signals.
volatile std::sig_atomic_t caught_signal = 0;
std::vector<std::function<void()>> cleanups;

constexpr int exit_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A later signal overwrites an earlier one, so the last one noted decides the exit status.
void note_signal(int sig) { caught_signal = sig; }

sigset_t exit_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : exit_signals)
        sigaddset(&set, sig);
    return set;
}

}  // namespace

void install_exit_signals()
{
    struct sigaction sa{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait returns EINTR
    for (int sig : exit_signals)
        sigaction(sig, &sa, nullptr);
    block_exit_signals();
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
    // SIGINT, number 2, gives status 130.
    if (caught_signal)
        exit_with_cleanup(128 + caught_signal);
}

void block_exit_signals()
{
    const sigset_t set = exit_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblock_exit_signals()
{
    const sigset_t set = exit_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

sigset_t wait_mask()
{
    sigset_t mask;
    // With a null new set this only reads the current mask and changes nothing.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int sig : exit_signals)
        sigdelset(&mask, sig);
    return mask;
}

}  // namespace tirelk
