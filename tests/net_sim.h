// A simulator program with its network ports open, for the tests that
// talk to it as clients do.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {

using namespace std::chrono_literals;

// A simulator with both network ports open on free ports; the console is a
// pipe the test writes to, standard output and standard error are collected.
class NetSim {
public:
    // in_child runs in the child just before the program starts.
    explicit NetSim(const std::string& program, std::vector<std::string> extra = {},
                    const std::function<void()>& in_child = {})
        : trace_(test::temp_path("net-trace-" + std::to_string(++count_)))
    {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err))
            std::abort();
        std::vector<std::string> args{"--rigctl", "0", "--scpi", "0", "--trace", trace_};
        args.insert(args.end(), extra.begin(), extra.end());
        proc_.start(program, args, [&] {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            if (in_child)
                in_child();
        });
        pid_ = proc_.pid;
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        const std::regex listening("(rigctl|scpi|http|vxi11) listening on [^ ]*:([0-9]+)[\n,]");
        const auto end = std::chrono::steady_clock::now() + 5s;
        const bool http = std::find(extra.begin(), extra.end(), "--http") != extra.end();
        const bool vxi11 = std::find(extra.begin(), extra.end(), "--vxi11") != extra.end();
        while ((rigctl_port == 0 || scpi_port == 0 || (http && http_port == 0) || (vxi11 && vxi11_port == 0)) &&
               std::chrono::steady_clock::now() < end) {
            pump(20);
            for (std::sregex_iterator it(this->err.begin(), this->err.end(), listening), last; it != last; ++it) {
                const std::string name = (*it)[1];
                (name == "rigctl" ? rigctl_port : name == "scpi" ? scpi_port : name == "http" ? http_port : vxi11_port) =
                    std::stoi((*it)[2]);
            }
        }
    }
    ~NetSim()
    {
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                close(fd);
        std::remove(trace_.c_str());
    }

    void console(const std::string& line)
    {
        ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void close_console()
    {
        close(in_);
        in_ = -1;
    }
    // Collects output for ms milliseconds (or until there is some).
    void pump(int ms)
    {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(p, 2, ms) <= 0)
            return;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    bool wait_out(const std::string& what, std::chrono::milliseconds limit = 3000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.find(what) == std::string::npos && std::chrono::steady_clock::now() < end)
            pump(10);
        return out.find(what) != std::string::npos;
    }
    int finish(std::chrono::milliseconds limit = 5000ms)
    {
        const int status = proc_.finish(limit, [&] { pump(5); });
        for (int i = 0; i < 100; ++i)
            pump(1);
        return status;
    }
    std::vector<test::Access> trace() const { return test::read_trace(trace_); }
    std::set<int> fds() const
    {
        std::set<int> all;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    all.insert(std::atoi(e->d_name));
            closedir(d);
        }
        return all;
    }
    int open_fds() const
    {
        int n = 0;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
            while (readdir(d))
                ++n;
            closedir(d);
        }
        return n;
    }
    // Processor time used so far, in clock ticks (user + system).
    long cpu_ticks() const
    {
        const std::string stat = test::read_file("/proc/" + std::to_string(pid_) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14)
                utime = std::stol(f);
            if (i == 15)
                stime = std::stol(f);
        }
        return utime + stime;
    }

    pid_t pid_ = -1;
    int rigctl_port = 0;
    int scpi_port = 0;
    int http_port = 0;
    int vxi11_port = 0;  // its core channel
    std::string out, err;

private:
    static inline int count_ = 0;
    std::string trace_;
    test::ChildProcess proc_;
    int in_ = -1, out_ = -1, err_ = -1;
};

// The port traffic of the console's line f700 (and of the q that ends the
// run, which re-tunes once more): what a network set of 700 MHz is to
// begin with. Empty when the program did not answer.
inline std::vector<test::Access> console_f700_traffic(const std::string& program)
{
    NetSim sim(program);
    sim.console("f700\n");
    if (!sim.wait_out("new frequency: 700.000000MHz\n*>"))
        return {};
    sim.console("q\n");
    sim.finish();
    return sim.trace();
}

}  // namespace tirelk
