// Dwell accuracy of the hop test: runs tirelku-sim's hop test with the default
// 5 ms dwell for about 200 cycles and measures, from the trace, the time from
// one step's last port access to the next step's first.
//
//   dwell_bench PATH-TO-tirelku-sim [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-tirelku-sim [seconds]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.2;
    const std::string trace = "/tmp/dwell-bench-" + std::to_string(getpid()) + ".trace";
    int in[2];
    if (pipe(in))
        return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execl(argv[1], argv[1], "--trace", trace.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    const std::string start = "h1\n";
    if (write(in[1], start.data(), start.size()) < 0)
        return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::string stop = "q\n";
    if (write(in[1], stop.data(), stop.size()) < 0)
        return 1;
    close(in[1]);
    waitpid(pid, nullptr, 0);

    std::ifstream f(trace);
    std::vector<long long> t;
    long long ns;
    char op;
    std::string hex;
    while (f >> ns >> op >> hex)
        t.push_back(ns);
    std::remove(trace.c_str());

    // A gap of more than 1 ms between two accesses is a dwell.
    constexpr double nominal_us = 5000;
    std::vector<double> err_us;
    double total_us = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        const double gap_us = static_cast<double>(t[i] - t[i - 1]) / 1000.0;
        if (gap_us > 1000) {
            err_us.push_back(gap_us - nominal_us);
            total_us += gap_us;
        }
    }
    if (err_us.empty()) {
        std::fprintf(stderr, "no dwells found in the trace\n");
        return 1;
    }
    std::vector<double> sorted = err_us;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) { return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))]; };
    std::printf("dwells: %zu (%zu cycles)\n", sorted.size(), sorted.size() / 2);
    std::printf("error vs 5 ms: median %.1f us, p99 %.1f us, min %.1f us, max %.1f us\n", pct(0.5), pct(0.99),
                sorted.front(), sorted.back());
    std::printf("sum of dwells: %.3f ms for a nominal %.3f ms (%.1f us per dwell)\n", total_us / 1000,
                nominal_us * static_cast<double>(sorted.size()) / 1000,
                (total_us - nominal_us * static_cast<double>(sorted.size())) / static_cast<double>(sorted.size()));
    return 0;
}
