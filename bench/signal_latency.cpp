// How long after an exit signal the simulator ends, in the cases where the
// signal used to be lost or held off: input that is always ready (a long
// script file, an endless pipe), and standard output or standard error
// (--board) that nobody reads. Each trial starts the program, lets it run
// for a moment, sends SIGTERM and times the exit.
//
//   signal_latency PATH-TO-tirelku-sim [trials per case]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Case { script_file, endless_pipe, stdout_not_read, stderr_not_read };

// One trial: microseconds from kill() to the exit, or -1 if it did not end
// within 5 s or ended other than by the signal's status.
double trial(const std::string& program, const std::string& script, Case c)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        if (c == Case::endless_pipe) {
            dup2(in[0], 0);
        } else {
            const int fd = open(script.c_str(), O_RDONLY);
            dup2(fd, 0);
            close(fd);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (c == Case::stderr_not_read)
            execl(program.c_str(), program.c_str(), "--board", static_cast<char*>(nullptr));
        else
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const std::string chunk = "f700\nf700.5\n";
    char buf[65536];
    // Runs for 20 ms: feeds the pipe, reads what is meant to be read.
    auto pump = [&] {
        if (c == Case::endless_pipe)
            while (write(in[1], chunk.data(), chunk.size()) > 0) {
            }
        pollfd fds[2] = {{c == Case::stdout_not_read ? -1 : out[0], POLLIN, 0},
                         {c == Case::stderr_not_read ? -1 : err[0], POLLIN, 0}};
        if (poll(fds, 2, 1) > 0)
            for (const pollfd& f : fds)
                if (f.fd >= 0 && (f.revents & POLLIN))
                    (void)!read(f.fd, buf, sizeof buf);
    };
    const auto warm = Clock::now() + std::chrono::milliseconds(20);
    while (Clock::now() < warm)
        pump();
    // The exit is seen the moment it happens: a pidfd polls readable then.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto t0 = Clock::now();
    kill(pid, SIGTERM);
    int ws = 0;
    double us = -1;
    for (;;) {
        pollfd fds[3] = {{pidfd, POLLIN, 0},
                         {c == Case::stdout_not_read ? -1 : out[0], POLLIN, 0},
                         {c == Case::stderr_not_read ? -1 : err[0], POLLIN, 0}};
        poll(fds, 3, 100);
        if (fds[0].revents & POLLIN) {
            us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            waitpid(pid, &ws, 0);
            break;
        }
        for (int i = 1; i < 3; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & POLLIN))
                (void)!read(fds[i].fd, buf, sizeof buf);
        if (c == Case::endless_pipe)
            while (write(in[1], chunk.data(), chunk.size()) > 0) {
            }
        if (Clock::now() - t0 > std::chrono::seconds(5)) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            break;
        }
    }
    close(pidfd);
    for (int fd : {in[1], out[0], err[0]})
        close(fd);
    if (!(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGTERM))
        return -1;
    return us;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-tirelku-sim [trials per case]\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int trials = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string script = "/tmp/signal-latency-" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        for (int i = 0; i < 200000; ++i)
            std::fputs(i % 3 == 0 ? "?\n" : i % 3 == 1 ? "f700\n" : "f700.5\nc48\n", f);
        std::fclose(f);
    }
    const std::pair<Case, const char*> cases[] = {
        {Case::script_file, "long script file"},
        {Case::endless_pipe, "always-ready pipe"},
        {Case::stdout_not_read, "stdout not read"},
        {Case::stderr_not_read, "stderr (--board) not read"},
    };
    int bad = 0;
    std::printf("SIGTERM to exit, %d trials per case (us)\n", trials);
    std::printf("%-28s %10s %10s %10s %6s\n", "case", "median", "p99", "worst", "lost");
    for (const auto& [c, name] : cases) {
        std::vector<double> t;
        int lost = 0;
        for (int i = 0; i < trials; ++i) {
            const double us = trial(argv[1], script, c);
            if (us < 0)
                ++lost;
            else
                t.push_back(us);
        }
        std::sort(t.begin(), t.end());
        const auto at = [&](double q) { return t.empty() ? 0.0 : t[static_cast<size_t>(q * (t.size() - 1))]; };
        std::printf("%-28s %10.0f %10.0f %10.0f %6d\n", name, at(0.5), at(0.99), t.empty() ? 0.0 : t.back(), lost);
        bad += lost;
    }
    std::remove(script.c_str());
    return bad ? 1 : 0;
}
