// Terminal modes and Ctrl-Z. The terminal as found is program-wide state
// because a signal handler and the exit cleanup have to put it back from
// outside the normal flow (in a hop test, or while libedit has the terminal
// in its own mode).
#include "terminal/tty.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "process/signals.h"

namespace tirelk {

namespace {

int tty_fd = -1;
termios tty_cooked{};
termios key_saved{};  // the settings the hop test came from
volatile std::sig_atomic_t resumed = 0;

void restore_tty() { tcsetattr(tty_fd, TCSANOW, &tty_cooked); }

void on_tstp(int)
{
    // Stopped with the terminal as the shell expects it; after SIGCONT the
    // mode in force at the stop (key-at-a-time in a hop test, libedit's while
    // editing) comes back.
    const int saved_errno = errno;
    termios now{};
    const bool have_now = tcgetattr(tty_fd, &now) == 0;
    restore_tty();
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, nullptr);
    if (have_now)
        tcsetattr(tty_fd, TCSANOW, &now);
    resumed = 1;
    errno = saved_errno;
}

}  // namespace

bool take_terminal(int fd)
{
    if (isatty(fd) != 1 || tcgetattr(fd, &tty_cooked) != 0)
        return false;
    tty_fd = fd;
    add_exit_cleanup(restore_tty);
    struct sigaction sa{};
    sa.sa_handler = on_tstp;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    return true;
}

bool resumed_after_stop()
{
    const bool r = resumed != 0;
    resumed = 0;
    return r;
}

bool enter_key_mode(int fd)
{
    if (tty_fd != fd || tcgetattr(fd, &key_saved) != 0)
        return false;
    termios keys = key_saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &keys);
    return true;
}

void leave_key_mode(int fd) { tcsetattr(fd, TCSANOW, &key_saved); }

}  // namespace tirelk
