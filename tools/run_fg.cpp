// run-fg: starts a program for `make run` so that it behaves as if the
// operator had started it from the shell.
//
// At a terminal the program becomes the terminal's foreground process group
// by itself, so that Ctrl-C reaches the program alone (make does not report
// an interrupt of its own) while make and this wrapper wait in the
// background. When the program is stopped (Ctrl-Z), the terminal goes back
// to make's group and that group stops too, so the shell shows its prompt;
// after `fg` the program gets the terminal back and continues, as often as
// the operator likes. Standard output and standard error may go anywhere (a
// file, `| tee`): only standard input has to be the terminal. Elsewhere (no
// terminal, or make itself in the background) the program simply replaces
// this wrapper.
//
// A program ended by Ctrl-C (status 130) counts as a normal end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

int status_of(int ws)
{
    const int st = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return st == 130 ? 0 : st;
}

[[noreturn]] void run(char** argv)
{
    execvp(argv[0], argv);
    std::fprintf(stderr, "run-fg: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: run-fg PROGRAM [ARG...]\n");
        return 2;
    }
    const int tty = STDIN_FILENO;
    if (!isatty(tty) || tcgetpgrp(tty) != getpgrp())
        run(argv + 1);

    // Handing the terminal over from the background must not stop us.
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t own = getpgrp();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("run-fg: fork");
        return 1;
    }
    if (child == 0) {
        setpgid(0, 0);
        tcsetpgrp(tty, getpgrp());
        std::signal(SIGTTOU, SIG_DFL);
        run(argv + 1);
    }
    // Both sides set the group, so that whichever runs first, the terminal
    // is handed to the right one.
    setpgid(child, child);
    tcsetpgrp(tty, child);
    for (;;) {
        int ws = 0;
        if (waitpid(child, &ws, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            tcsetpgrp(tty, own);
            return 1;
        }
        if (!WIFSTOPPED(ws)) {
            tcsetpgrp(tty, own);
            return status_of(ws);
        }
        // Stopped: the terminal back to make's group, which then stops as a
        // whole; the shell's `fg` continues it here.
        tcsetpgrp(tty, own);
        kill(0, SIGTSTP);
        tcsetpgrp(tty, child);
        kill(-child, SIGCONT);
    }
}
