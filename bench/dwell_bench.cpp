// Dwells with clients attached: runs tirelku-sim with 1 ms dwells and
// measures, from the trace, the time from one step's last port access to the
// next step's first (its error against 1 ms) and the steps a second, for
//   - a plain clock_nanosleep loop in this process (the floor),
//   - the hop test typed at the console (r22: 1 ms dwells), no port open,
//   - the same with the SCPI and panel ports open, with no client, with 16
//     SCPI clients reading change events in a closed loop, with 16 page tabs,
//   - a list of two points with 1 ms dwells started over SCPI, with no other
//     client and with 15 SCPI readers (the 16th place is the list's own);
// and, without a trace, the fastest hop test (no dwell: r21) with one page
// tab and with 16, its steps a second counted from the events' numbers.
//
// Targets (a miss is exit status 1): with clients, at least 0.9x the steps a
// second of the same run without them and a median dwell error within 3x of
// it (or 50 us, whichever is larger); the console's own hop test within 3x of
// the floor (or 50 us); the fastest hop test with 16 tabs at least 0.8x its
// speed with one.
//
//   dwell_bench PATH-TO-tirelku-sim [seconds per case]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ws_peer.h"  // the tests' page side of the panel's WebSocket

namespace {

constexpr double nominal_us = 1000;
constexpr int clients_max = 16;  // the server's places per port

struct Run {
    pid_t pid = -1;
    int in = -1;   // the console
    int err = -1;  // standard error, for the ports announced
    std::string trace;
    bool net = false;
    int scpi = 0, http = 0;
};

// The program with 1 ms dwells' settings typed; with net, its SCPI and panel
// ports open on free ports.
Run start(const char* program, bool net, bool traced = true)
{
    Run r;
    r.net = net;
    if (traced)
        r.trace = "/tmp/dwell-bench-" + std::to_string(getpid()) + ".trace";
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
        std::vector<const char*> argv{program};
        if (traced)
            argv.insert(argv.end(), {"--trace", r.trace.c_str()});
        if (net)
            argv.insert(argv.end(), {"--scpi", "127.0.0.1:0", "--http", "127.0.0.1:0"});
        argv.push_back(nullptr);
        execv(program, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    r.in = in[1];
    r.err = err[0];
    if (net) {
        std::string seen;
        const std::regex listening("(scpi|http) listening on 127\\.0\\.0\\.1:([0-9]+)");
        for (int i = 0; i < 500 && (r.scpi == 0 || r.http == 0); ++i) {
            pollfd p{r.err, POLLIN, 0};
            char buf[512];
            if (poll(&p, 1, 10) > 0) {
                const ssize_t n = read(r.err, buf, sizeof buf);
                if (n <= 0)
                    break;
                seen.append(buf, static_cast<size_t>(n));
            }
            for (std::sregex_iterator it(seen.begin(), seen.end(), listening), last; it != last; ++it)
                ((*it)[1] == "scpi" ? r.scpi : r.http) = std::stoi((*it)[2]);
        }
        if (r.scpi == 0 || r.http == 0) {
            std::fprintf(stderr, "dwell_bench: the ports were not announced\n");
            std::exit(1);
        }
    }
    return r;
}

void console(const Run& r, const std::string& line)
{
    if (write(r.in, line.data(), line.size()) < 0)
        std::exit(1);
}

int connect_to(int port)
{
    const int fd = tirelk::test::connect_loopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "dwell_bench: cannot reach port %d\n", port);
        std::exit(1);
    }
    return fd;
}

// Clients busy for as long as the object lives: SCPI connections asking for
// the next change event as soon as the last answer came, or page tabs
// reading what they are sent.
class Load {
public:
    enum Kind { none, scpi_readers, page_tabs };
    Load(Kind kind, const Run& r, int count) : kind_(kind)
    {
        for (int i = 0; i < (kind == none ? 0 : count); ++i)
            threads_.emplace_back([this, &r] { kind_ == scpi_readers ? read_changes(r.scpi) : watch(r.http); });
        // Every client in its place before the measurement starts.
        while (ready_.load() < static_cast<int>(threads_.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Load()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    void read_changes(int port)
    {
        const int fd = connect_to(port);
        ++ready_;
        const std::string ask = "SYST:CHAN?\n";
        char buf[4096];
        while (!stop_) {
            if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) < 0)
                break;
            // Up to the answer's line end.
            for (bool whole = false; !whole && !stop_;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return (void)close(fd);
                whole = std::find(buf, buf + n, '\n') != buf + n;
            }
        }
        close(fd);
    }
    void watch(int port)
    {
        tirelk::test::WsPeer page(port, "http://127.0.0.1:" + std::to_string(port));
        page.send_text("token -");
        page.next_with("\"by\":\"start\"");
        ++ready_;
        while (!stop_)
            page.next(std::chrono::milliseconds(100));
    }

    Kind kind_;
    std::vector<std::thread> threads_;
    std::atomic<int> ready_{0};
    std::atomic<bool> stop_{false};
};

// Port access times of the trace, in ns; the trace is removed.
std::vector<long long> finish(Run& r)
{
    console(r, "q\n");
    close(r.in);
    // With a network port open the end of the console's input does not end
    // the run: a signal does.
    if (r.net)
        kill(r.pid, SIGTERM);
    waitpid(r.pid, nullptr, 0);
    close(r.err);
    std::vector<long long> t;
    if (r.trace.empty())
        return t;
    std::ifstream f(r.trace);
    long long ns;
    char op;
    std::string hex;
    while (f >> ns >> op >> hex)
        t.push_back(ns);
    std::remove(r.trace.c_str());
    return t;
}

struct Dwells {
    size_t count = 0;
    double median_us = 0, p99_us = 0, max_us = 0;  // error against the nominal dwell
    double steps_per_s = 0;
};

Dwells of_errors(std::vector<double> err_us, double seconds)
{
    Dwells d;
    if (err_us.empty())
        return d;
    std::sort(err_us.begin(), err_us.end());
    auto pct = [&](double p) { return err_us[static_cast<size_t>(p * static_cast<double>(err_us.size() - 1))]; };
    d.count = err_us.size();
    d.median_us = pct(0.5);
    d.p99_us = pct(0.99);
    d.max_us = err_us.back();
    d.steps_per_s = seconds > 0 ? static_cast<double>(d.count) / seconds : 0;
    return d;
}

// A gap of more than half the nominal dwell between two accesses is a dwell.
Dwells from_trace(const std::vector<long long>& t)
{
    std::vector<double> err_us;
    long long first = -1, last = -1;
    for (size_t i = 1; i < t.size(); ++i) {
        const double gap_us = static_cast<double>(t[i] - t[i - 1]) / 1000.0;
        if (gap_us > nominal_us / 2) {
            err_us.push_back(gap_us - nominal_us);
            first = first < 0 ? t[i - 1] : first;
            last = t[i];
        }
    }
    return of_errors(err_us, static_cast<double>(last - first) / 1e9);
}

Dwells floor_loop(double seconds)
{
    std::vector<double> err_us;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long deadline = now.tv_sec * 1000000000LL + now.tv_nsec;
    const long long end = deadline + static_cast<long long>(seconds * 1e9);
    while (deadline < end) {
        deadline += static_cast<long long>(nominal_us * 1000);
        const timespec at{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR)
            ;
        clock_gettime(CLOCK_MONOTONIC, &now);
        err_us.push_back(static_cast<double>(now.tv_sec * 1000000000LL + now.tv_nsec - deadline) / 1000.0);
    }
    return of_errors(err_us, seconds);
}

void pause_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// r22: dwells of 1 ms (R / crystal / 2), at a frequency the boards make then.
const std::string one_ms = "r22\nf2000\n";

Dwells hop_test(const char* program, bool net, Load::Kind load, double seconds)
{
    Run r = start(program, net);
    console(r, one_ms);
    Dwells d;
    {
        Load clients(load, r, clients_max);
        console(r, "h1\n");
        pause_for(seconds);
        console(r, " ");  // only an interactive console's key ends it: q ends the run
        d = from_trace(finish(r));
    }
    return d;
}

Dwells list_sweep(const char* program, Load::Kind load, double seconds)
{
    Run r = start(program, true);
    console(r, one_ms);
    Dwells d;
    {
        // The client that starts it, then 15 readers: 16 places in all.
        const int fd = connect_to(r.scpi);
        Load clients(load, r, clients_max - 1);
        // Two points that load another N each time, as the hop test's do.
        const unsigned passes = static_cast<unsigned>(seconds / (2 * nominal_us / 1e6));
        const std::string setup = "LIST:FREQ 2000 MHZ,2001 MHZ;DWEL 1 MS;COUN " + std::to_string(passes) +
                                  ";:FREQ:MODE LIST;:INIT;*OPC?\n";
        if (send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) < 0)
            std::exit(1);
        char buf[64];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000 * 5 + 5000)) <= 0 || recv(fd, buf, sizeof buf, 0) <= 0)
            std::fprintf(stderr, "dwell_bench: no *OPC? reply\n");
        close(fd);
        d = from_trace(finish(r));
    }
    return d;
}

// The fastest hop test (no dwell), its re-tunes a second from the event
// numbers one tab is sent, with `tabs` tabs watching.
double fastest_hop(const char* program, int tabs, double seconds)
{
    Run r = start(program, true, false);
    console(r, "r21\nf2100\n");  // R 21: a quotient below 1, no dwell
    tirelk::test::WsPeer page(r.http, "http://127.0.0.1:" + std::to_string(r.http));
    page.send_text("token -");
    page.next_with("\"by\":\"start\"");
    double rate = 0;
    {
        Load others(Load::page_tabs, r, tabs - 1);
        console(r, "h1\n");
        const std::regex numbered("\"seq\":([0-9]+),");
        long long first = -1, last = -1;
        auto t_first = std::chrono::steady_clock::now(), t_last = t_first;
        for (const auto end = t_first + std::chrono::duration<double>(seconds); std::chrono::steady_clock::now() < end;) {
            const auto f = page.next(std::chrono::milliseconds(100));
            std::smatch m;
            if (f.opcode != 1 || !std::regex_search(f.payload, m, numbered))
                continue;
            last = std::stoll(m[1]);
            t_last = std::chrono::steady_clock::now();
            if (first < 0) {
                first = last;
                t_first = t_last;
            }
        }
        const double span = std::chrono::duration<double>(t_last - t_first).count();
        rate = span > 0 ? static_cast<double>(last - first) / span : 0;
        console(r, " ");
    }
    finish(r);
    return rate;
}

void show(const char* what, const Dwells& d)
{
    std::printf("%-46s dwells %6zu  %7.0f steps/s  error vs 1 ms: median %7.1f us  p99 %8.1f us  max %8.1f us\n",
                what, d.count, d.steps_per_s, d.median_us, d.p99_us, d.max_us);
}

// Against a reference run: the steps a second and the median error.
bool against(const char* what, const Dwells& d, const Dwells& ref, double error_factor)
{
    const double steps = ref.steps_per_s > 0 ? d.steps_per_s / ref.steps_per_s : 0;
    const double allowed = std::max(error_factor * ref.median_us, 50.0);
    const bool met = d.count > 0 && steps >= 0.9 && d.median_us <= allowed;
    std::printf("  %-44s steps/s ratio %.2f (target at least 0.90), median error %.1f us (target at most %.1f us)%s\n",
                what, steps, d.median_us, allowed, met ? "" : ": target missed");
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-tirelku-sim [seconds per case]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // The floor with the timer slack the program sets for itself (1 ns).
    prctl(PR_SET_TIMERSLACK, 1UL);
    const char* program = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const Dwells floor = floor_loop(seconds);
    const Dwells alone = hop_test(program, false, Load::none, seconds);
    const Dwells open = hop_test(program, true, Load::none, seconds);
    const Dwells readers = hop_test(program, true, Load::scpi_readers, seconds);
    const Dwells tabs = hop_test(program, true, Load::page_tabs, seconds);
    const Dwells list = list_sweep(program, Load::none, seconds);
    const Dwells list_readers = list_sweep(program, Load::scpi_readers, seconds);
    const double fast_one = fastest_hop(program, 1, seconds);
    const double fast_many = fastest_hop(program, clients_max, seconds);

    std::printf("dwells of 1 ms, %.1f s per case\n", seconds);
    show("floor: clock_nanosleep loop", floor);
    show("hop test", alone);
    show("hop test, SCPI and panel ports open", open);
    show("hop test, 16 SCPI clients reading changes", readers);
    show("hop test, 16 page tabs", tabs);
    show("list over SCPI", list);
    show("list over SCPI, 15 SCPI clients reading changes", list_readers);
    std::printf("fastest hop test (no dwell): %.0f steps/s with one page tab, %.0f with 16\n", fast_one, fast_many);
    bool ok = true;
    {
        const double allowed = std::max(3 * floor.median_us, 50.0);
        const bool met = alone.count > 0 && alone.median_us <= allowed;
        std::printf("  %-44s median error %.1f us (target at most %.1f us)%s\n", "hop test against the floor",
                    alone.median_us, allowed, met ? "" : ": target missed");
        ok = ok && met;
    }
    ok = against("16 SCPI readers against none", readers, open, 3) && ok;
    ok = against("16 page tabs against none", tabs, open, 3) && ok;
    ok = against("list, 15 SCPI readers against none", list_readers, list, 3) && ok;
    {
        const double ratio = fast_one > 0 ? fast_many / fast_one : 0;
        const bool met = ratio >= 0.8;
        std::printf("  %-44s ratio %.2f (target at least 0.80)%s\n", "fastest hop test, 16 tabs against one", ratio,
                    met ? "" : ": target missed");
        ok = ok && met;
    }
    std::printf("dwell targets: %s\n", ok ? "met" : "missed");
    return ok ? 0 : 1;
}
