// fork/exec with three pipes, polled so that no pipe can fill up and stall.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tirelk::test {

// The loop runs until both output pipes reach end of file, not until the child exits; only then is
// the status collected. There is no time limit.
Outcome run_program(const std::string& path, const std::vector<std::string>& args, const std::string& stdin_text)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] in particular, or it would never see the end of
        // its own standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec_program(path, args);
    }
    close(in[0]);
    // End of file on out[0] and err[0] comes only once no write end is left open, the parent's
    // included.
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input then makes write fail instead of killing the
    // test. The setting is process-wide and outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a long text could stall here while the child stalls on a full output
    // pipe.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Outcome o;
    size_t sent = 0;
    int in_fd = in[1];
    if (stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips negative descriptors, so a finished stream keeps its place in the array.
        pollfd p[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(p, 3, -1) < 0 && errno == EINTR)
            continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            // A drained pipe whose writers are gone may report POLLHUP alone; the read that then
            // returns 0 is what ends the stream.
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
            else
                (i == 0 ? out_open : err_open) = false;
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, stdin_text.data() + sent, stdin_text.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            // Closing after the last byte gives the child its end of input.
            if (n < 0 || sent == stdin_text.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // The child may close its outputs before taking all its input; closing this before waitpid
    // lets it see the end and exit.
    if (in_fd >= 0)
        close(in_fd);
    close(out[0]);
    close(err[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // Exit status 3 gives 3, death by SIGKILL (9) gives 137.
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return o;
}

void exec_program(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run and print twice.
    _exit(127);
}

ChildProcess::~ChildProcess()
{
    if (pid > 0 && status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// setup runs in the child, between fork and exec, so redirections made there leave the test
// process alone.
void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void()>& setup)
{
    pid = fork();
    if (pid == 0) {
        if (setup)
            setup();
        exec_program(program, args);
    }
}

int ChildProcess::wait(std::chrono::milliseconds limit, const std::function<void()>& between)
{
    // The child can be reaped only once, so later calls answer from the stored status.
    if (status >= 0)
        return status;
    const auto end = std::chrono::steady_clock::now() + limit;
    int ws = 0;
    for (;;) {
        if (waitpid(pid, &ws, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > end)
            return -1;
        // between takes the place of the sleep, so it has to pace the loop itself, as a short poll
        // does.
        if (between)
            between();
        else
            usleep(1000);
    }
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status;
}

int ChildProcess::finish(std::chrono::milliseconds limit, const std::function<void()>& between)
{
    if (wait(limit, between) >= 0)
        return status;
    // wait gave up at the limit: the child is killed, and the status is normally 137.
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status;
}

std::string temp_path(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps test binaries running side by side apart; within one process the same
    // name gives the same path.
    return std::string(dir ? dir : "/tmp") + "/tirelk-test-" + std::to_string(getpid()) + "-" + name;
}

GuestRun run_guest_harness(const std::string& harness, const std::string& cache, const std::string& name,
                           const std::vector<std::string>& env, const std::vector<std::string>& before,
                           const std::string& script, const std::vector<std::string>& after)
{
    const std::string dir = temp_path("guest-" + name);
    const std::string script_path = temp_path("guest-script-" + name);
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before the harness starts.
    std::ofstream(script_path, std::ios::binary) << script;
    // env takes the leading NAME=value arguments as variables and the first one without "=" as the
    // command, so the order here matters.
    std::vector<std::string> argv{"GUEST_CACHE=" + cache};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"bash", harness, dir});
    argv.insert(argv.end(), before.begin(), before.end());
    argv.push_back(script_path);
    argv.insert(argv.end(), after.begin(), after.end());
    const Outcome o = run_program("/usr/bin/env", argv, "");
    std::remove(script_path.c_str());
    GuestRun r;
    r.dir = dir;
    r.ok = o.status == 0;
    EXPECT_TRUE(r.ok) << name << ": the guest run failed\n" << o.err;
    if (r.ok) {
        // The leading 0 keeps stoi from throwing on an empty or absent rc, which reads as 0; "3"
        // becomes "03", still 3.
        r.rc = std::stoi("0" + read_file(dir + "/rc"));
        r.out = read_file(dir + "/stdout");
        r.err = read_file(dir + "/stderr");
    }
    return r;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace tirelk::test
