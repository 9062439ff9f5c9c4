// Dwell accuracy of the hop test and of a sweep's points: runs tirelku-sim
// with 5 ms dwells and measures, from the trace, the time from one step's
// last port access to the next step's first, for
//   - the hop test typed at the console (h1, the default R and crystal: 5 ms),
//   - the same with a network port open (the dwell serves it),
//   - a list of two points with a 5 ms dwell, started over SCPI (INIT;*OPC?).
//
//   dwell_bench PATH-TO-tirelku-sim [seconds]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double nominal_us = 5000;

struct Run {
    pid_t pid = -1;
    int in = -1;   // the console
    int err = -1;  // standard error, for the port announced
    std::string trace;
    bool scpi = false;
};

Run start(const char* program, bool scpi)
{
    Run r;
    r.scpi = scpi;
    r.trace = "/tmp/dwell-bench-" + std::to_string(getpid()) + (scpi ? "-net" : "") + ".trace";
    int in[2], err[2];
    if (pipe(in) || pipe(err))
        std::exit(1);
    std::fflush(stdout);  // the child's freopen would write it out again
    r.pid = fork();
    if (r.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], err[0], err[1]})
            close(fd);
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        if (scpi)
            execl(program, program, "--trace", r.trace.c_str(), "--scpi", "127.0.0.1:0", static_cast<char*>(nullptr));
        else
            execl(program, program, "--trace", r.trace.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    r.in = in[1];
    r.err = err[0];
    return r;
}

void console(const Run& r, const std::string& line)
{
    if (write(r.in, line.data(), line.size()) < 0)
        std::exit(1);
}

// The SCPI port the program announced on standard error.
int scpi_port(const Run& r)
{
    std::string seen;
    const std::regex listening("scpi listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    for (int i = 0; i < 500 && !std::regex_search(seen, m, listening); ++i) {
        pollfd p{r.err, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 10) > 0) {
            const ssize_t n = read(r.err, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    return m.empty() ? 0 : std::stoi(m[1]);
}

// Port access times of the trace, in ns; the trace is removed.
std::vector<long long> finish(Run& r)
{
    console(r, "q\n");
    close(r.in);
    // With a network port open the end of the console's input does not end
    // the run: a signal does.
    if (r.scpi)
        kill(r.pid, SIGTERM);
    waitpid(r.pid, nullptr, 0);
    close(r.err);
    std::ifstream f(r.trace);
    std::vector<long long> t;
    long long ns;
    char op;
    std::string hex;
    while (f >> ns >> op >> hex)
        t.push_back(ns);
    std::remove(r.trace.c_str());
    return t;
}

// A gap of more than 1 ms between two accesses is a dwell.
void report(const char* what, const std::vector<long long>& t)
{
    std::vector<double> err_us;
    for (size_t i = 1; i < t.size(); ++i) {
        const double gap_us = static_cast<double>(t[i] - t[i - 1]) / 1000.0;
        if (gap_us > 1000)
            err_us.push_back(gap_us - nominal_us);
    }
    if (err_us.empty()) {
        std::printf("%-34s no dwells found in the trace\n", what);
        return;
    }
    std::sort(err_us.begin(), err_us.end());
    auto pct = [&](double p) { return err_us[static_cast<size_t>(p * static_cast<double>(err_us.size() - 1))]; };
    std::printf("%-34s dwells %5zu  error vs 5 ms: median %7.1f us  p99 %7.1f us  max %8.1f us\n", what,
                err_us.size(), pct(0.5), pct(0.99), err_us.back());
}

std::vector<long long> hop_test(const char* program, bool scpi, double seconds)
{
    Run r = start(program, scpi);
    if (scpi)
        scpi_port(r);
    console(r, "h1\n");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    console(r, " ");  // only an interactive console's key ends it: q ends the run
    return finish(r);
}

std::vector<long long> sweep(const char* program, double seconds)
{
    Run r = start(program, true);
    const int port = scpi_port(r);
    console(r, "f700\n");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port == 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "cannot reach the SCPI port\n");
        std::exit(1);
    }
    // Two points that load another N each time, as the hop test's do.
    const unsigned passes = static_cast<unsigned>(seconds / (2 * nominal_us / 1e6));
    const std::string setup = "LIST:FREQ 700 MHZ,701 MHZ;DWEL 5 MS;COUN " + std::to_string(passes) +
                              ";:FREQ:MODE LIST;:INIT;*OPC?\n";
    if (send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) < 0)
        std::exit(1);
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(seconds * 1000 * 3 + 5000));
    if (recv(fd, buf, sizeof buf, 0) <= 0)
        std::fprintf(stderr, "no *OPC? reply\n");
    close(fd);
    return finish(r);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-tirelku-sim [seconds]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.2;
    report("hop test", hop_test(argv[1], false, seconds));
    report("hop test, SCPI port open", hop_test(argv[1], true, seconds));
    report("list sweep over SCPI", sweep(argv[1], seconds));
    return 0;
}
