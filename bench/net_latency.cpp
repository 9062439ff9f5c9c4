// Network latency on loopback, through the real driver (run_driver on a
// simulated port, in a child process): the time from a client's set to the
// end of the DDS transfer pulse on the port, and a set-then-get round trip,
// for rigctl, for SCPI and (built with the panel) for the panel's
// WebSocket, where the page's set is answered with its result and the change
// event that updates the live value follows. The SCPI round trip is a write followed by a
// query from a client that leaves Nagle on (as pyvisa-py does), which pays
// the 40 ms delayed ACK unless the server prevents it.
//
//   net_latency [requests per case]
// Targets: median at most 50 us and 99th percentile at most 500 us above the
// loopback floor (a bare echo round trip) measured in the same run, so that a
// busy machine moves both. A missed target, or a run that failed (no reply,
// a lost set), is exit status 1.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process/clock.h"
#include "app/driver.h"
#include "sim/sim_port.h"
#include "variants/variant.h"
#include "tcp_peer.h"  // the tests' loopback connection
#ifdef TIRELK_PANEL
#include "ws_peer.h"  // the tests' page side of the panel's WebSocket
#endif

namespace {

constexpr double median_over_floor_us = 50;
constexpr double p99_over_floor_us = 500;


struct Shared {
    std::atomic<uint64_t> pulses{0};
    std::atomic<int64_t> pulse_end_ns{0};  // monotonic time of the last transfer pulse's falling edge
};

int connect_to(int port)
{
    const int fd = tirelk::test::connect_loopback(port);
    if (fd < 0)
        std::abort();
    return fd;
}

void send_line(int fd, const std::string& s)
{
    if (send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
        std::abort();
}

// One reply line; the server sends each reply in one piece.
std::string read_line(int fd)
{
    std::string got;
    char buf[256];
    while (got.empty() || got.back() != '\n') {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

struct Stats {
    double median, p99, worst;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[static_cast<size_t>(0.99 * (v.size() - 1))], v.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared;
    int in[2], err[2];
    if (pipe(in) || pipe(err))
        return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        for (int fd : {in[0], in[1], err[0], err[1], null})
            close(fd);
        tirelk::SimPort port(0x00, nullptr, 0);
        uint8_t prev = 0;
        port.add_listener([&](uint8_t v, int64_t) {
            if ((prev & 0x08) && !(v & 0x08)) {
                shared->pulse_end_ns = tirelk::monotonic_ns();
                ++shared->pulses;
            }
            prev = v;
        });
        tirelk::DriverConfig config;
        for (auto& endpoint : config.listen)  // every protocol, on free ports of 127.0.0.1
            endpoint = tirelk::Endpoint{};
        _exit(tirelk::run_driver("net_latency", tirelk::variant_U, port, config, {}));
    }
    close(in[0]);
    close(err[1]);
    int rigctl_port = 0, scpi_port = 0, http_port = 0;
#ifdef TIRELK_PANEL
    const bool panel = true;
#else
    const bool panel = false;
#endif
    std::string text;
    const std::regex listening("(rigctl|scpi|http) listening on 127\\.0\\.0\\.1:([0-9]+)[\n,]");
    char buf[512];
    while (rigctl_port == 0 || scpi_port == 0 || (panel && http_port == 0)) {
        const ssize_t got = read(err[0], buf, sizeof buf);
        if (got <= 0)
            return 1;
        text.append(buf, static_cast<size_t>(got));
        for (std::sregex_iterator it(text.begin(), text.end(), listening), end; it != end; ++it)
            ((*it)[1] == "rigctl" ? rigctl_port : (*it)[1] == "scpi" ? scpi_port : http_port) = std::stoi((*it)[2]);
    }
    // The floor: a bare echo server on loopback, in a thread of this process,
    // answered the same way (poll, recv, send).
    std::vector<double> floor_trip;
    {
        const int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0 ||
            getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 1;
        std::thread echo([lfd] {
            const int c = accept(lfd, nullptr, nullptr);
            char b[256];
            for (;;) {
                pollfd p{c, POLLIN, 0};
                poll(&p, 1, -1);
                const ssize_t got = recv(c, b, sizeof b, 0);
                if (got <= 0)
                    break;
                send(c, b, static_cast<size_t>(got), MSG_NOSIGNAL);
            }
            close(c);
        });
        const int e = connect_to(ntohs(a.sin_port));
        for (int i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            send_line(e, "f\n");
            read_line(e);
            floor_trip.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        close(e);
        echo.join();
        close(lfd);
    }
    const int rig = connect_to(rigctl_port);
    const int scpi = connect_to(scpi_port);
    using Clock = std::chrono::steady_clock;
    auto us_since = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    std::vector<double> rig_pulse, rig_trip, rig_seq, scpi_pulse, scpi_trip, get_only, ws_pulse, ws_trip, ws_live;
#ifdef TIRELK_PANEL
    tirelk::test::WsPeer page(http_port, "http://127.0.0.1:" + std::to_string(http_port));
    page.send_text("token -");
    if (page.status != "HTTP/1.1 101 Switching Protocols" || page.next_with("\"type\":\"hello\"").empty() ||
        page.next_with("\"by\":\"start\"").empty())
        return 1;
#endif
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        send_line(rig, "f\n");
        read_line(rig);
        get_only.push_back(us_since(t0));
    }
    for (int i = 0; i < n; ++i) {
        // Steps of 1 kHz: the DDS word only, the usual case for Doppler tracking.
        const long long hz = 700000000 + 1000LL * (i % 50);
        const uint64_t before = shared->pulses;
        const int64_t t_send = tirelk::monotonic_ns();
        auto t0 = Clock::now();
        send_line(rig, "F " + std::to_string(hz) + "\n");
        if (read_line(rig) != "RPRT 0\n")
            return 1;
        send_line(rig, "f\n");
        if (read_line(rig) != std::to_string(hz) + "\n")
            return 1;
        rig_seq.push_back(us_since(t0));
        if (shared->pulses != before + 1)
            return 1;
        rig_pulse.push_back(static_cast<double>(shared->pulse_end_ns - t_send) / 1000.0);
        // The same pair sent in one piece: one exchange.
        t0 = Clock::now();
        send_line(rig, "F " + std::to_string(hz + 100) + "\nf\n");
        std::string both = read_line(rig);
        while (std::count(both.begin(), both.end(), '\n') < 2)
            both += read_line(rig);
        if (both != "RPRT 0\n" + std::to_string(hz + 100) + "\n")
            return 1;
        rig_trip.push_back(us_since(t0));

        const uint64_t before_scpi = shared->pulses;
        const int64_t t_send_scpi = tirelk::monotonic_ns();
        t0 = Clock::now();
        send_line(scpi, "FREQ " + std::to_string(hz + 500) + " HZ\n");
        send_line(scpi, "FREQ?\n");
        read_line(scpi);
        scpi_trip.push_back(us_since(t0));
        if (shared->pulses != before_scpi + 1)
            return 1;
        scpi_pulse.push_back(static_cast<double>(shared->pulse_end_ns - t_send_scpi) / 1000.0);
#ifdef TIRELK_PANEL
        // The page's set: its result, then the change event for the live value.
        const uint64_t before_ws = shared->pulses;
        const int64_t t_send_ws = tirelk::monotonic_ns();
        t0 = Clock::now();
        page.send_text("freq " + std::to_string(hz + 700));
        if (page.next_with("\"type\":\"result\"").find("\"result\":\"done\"") == std::string::npos)
            return 1;
        ws_trip.push_back(us_since(t0));
        if (page.next_with("\"type\":\"change\"").empty())
            return 1;
        ws_live.push_back(us_since(t0));
        if (shared->pulses != before_ws + 1)
            return 1;
        ws_pulse.push_back(static_cast<double>(shared->pulse_end_ns - t_send_ws) / 1000.0);
#endif
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("network latency on loopback, %d requests per case (us)\n", n);
    std::printf("%-40s %8s %8s %8s\n", "case", "median", "p99", "worst");
    bool ok = true;
    const Stats floor = stats(floor_trip);
    // Two exchanges one after the other cost two loopback round trips, so
    // the sequential pair and the floor are shown without a target.
    for (const auto& [name, v] : {std::pair{"loopback floor: bare echo round trip", &floor_trip},
                                  std::pair{"rigctl get alone (round trip)", &get_only},
                                  std::pair{"rigctl F, reply, then f, reply", &rig_seq}}) {
        const Stats s = stats(*v);
        std::printf("%-40s %8.1f %8.1f %8.1f\n", name, s.median, s.p99, s.worst);
    }
    for (const auto& [name, v] : {std::pair{"rigctl set to end of transfer pulse", &rig_pulse},
                                  std::pair{"rigctl set and get in one exchange", &rig_trip},
                                  std::pair{"scpi set to end of transfer pulse", &scpi_pulse},
                                  std::pair{"scpi write, then query (round trip)", &scpi_trip},
                                  std::pair{"panel set to end of transfer pulse", &ws_pulse},
                                  std::pair{"panel set to its result (round trip)", &ws_trip},
                                  std::pair{"panel set to the live value pushed", &ws_live}}) {
        if (v->empty())
            continue;  // built without the panel
        const Stats s = stats(*v);
        // What the program adds to what loopback itself costs in this run.
        const bool met = s.median <= floor.median + median_over_floor_us && s.p99 <= floor.p99 + p99_over_floor_us;
        std::printf("%-40s %8.1f %8.1f %8.1f  %s\n", name, s.median, s.p99, s.worst, met ? "" : "target missed");
        ok = ok && met;
    }
    std::printf("targets on the cases after the first three: median at most %.0f us and p99 at most %.0f us above the "
                "loopback floor of %.1f us median, %.1f us p99 (at most %.1f and %.1f us): %s\n",
                median_over_floor_us, p99_over_floor_us, floor.median, floor.p99, floor.median + median_over_floor_us,
                floor.p99 + p99_over_floor_us, ok ? "met" : "missed");
    return ok ? 0 : 1;
}
