// forkpty, and reading the terminal's output with a deadline.
#include "pty_child.h"

#include "run_program.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tirelk::test {

using Clock = std::chrono::steady_clock;

// The child alone sets TERM, since the fork has already happened, so the test's own environment
// stays as it was. The parent keeps the terminal's other side in master_, which pump, send and
// hang_up share.
PtyChild::PtyChild(const std::string& program, const std::vector<std::string>& args, const char* term)
{
    pid = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0) {
        setenv("TERM", term, 1);
        exec_program(program, args);
    }
}

PtyChild::~PtyChild()
{
    // A status_ still at -1 means wait has not collected the child, so it is killed and reaped
    // here.
    if (status_ < 0 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

void PtyChild::pump(std::chrono::milliseconds how_long)
{
    const auto end = Clock::now() + how_long;
    char buf[4096];
    // The body runs once even for a zero duration: read_until relies on that for one poll of at
    // most 10 ms per turn.
    do {
        pollfd p{master_, POLLIN, 0};
        if (master_ >= 0 && poll(&p, 1, 10) > 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<size_t>(n));
        }
    } while (Clock::now() < end);
}

bool PtyChild::read_until(const std::string& what, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (seen.find(what) == std::string::npos && Clock::now() < end)
        pump(std::chrono::milliseconds(0));
    return seen.find(what) != std::string::npos;
}

bool PtyChild::send(const std::string& keys)
{
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void PtyChild::hang_up()
{
    close(master_);
    master_ = -1;
}

int PtyChild::wait(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        if (Clock::now() > end)
            return -1;
        // Reading between the checks keeps the terminal drained; a child with much to print would
        // otherwise block and never exit.
        pump(std::chrono::milliseconds(1));
    }
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status_;
}

}  // namespace tirelk::test
