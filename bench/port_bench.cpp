// The cost of a re-tune on a real port backend, run where the port is (the
// x86 guest's parallel port and FTDI adapter, the arm64 guest's GPIO chip):
// the system calls a full reload (170 writes) and a DDS-only re-tune (68
// writes) make, split into those that set the lines and those that read
// them (libftdi's USB transfers are counted by the stand-in chip instead),
// and the median time from the start of a re-tune to its last byte handed
// to the kernel.
//   port_bench PORT [re-tunes per case]     (PORT as --port takes it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <linux/gpio.h>
#include <linux/ppdev.h>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "plan/synth.h"
#include "port/backend.h"
#include "variants/variant.h"

namespace {

// The kernel, with the port calls counted.
struct CountingSys : tirelk::Sys {
    tirelk::Sys& real = tirelk::real_sys();
    long sets = 0, reads = 0, other = 0;
    int open(const char* path, int flags) override { return real.open(path, flags); }
    int close(int fd) override { return real.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == GPIO_V2_LINE_SET_VALUES_IOCTL || request == PPWDATA)
            ++sets;
        else if (request == GPIO_V2_LINE_GET_VALUES_IOCTL || request == PPRDATA)
            ++reads;
        else
            ++other;
        return real.ioctl(fd, request, arg);
    }
    int ioperm(unsigned long from, unsigned long num, int on) override { return real.ioperm(from, num, on); }
    unsigned char inb(unsigned short port) override
    {
        ++reads;
        return real.inb(port);
    }
    void outb(unsigned char value, unsigned short port) override
    {
        ++sets;
        real.outb(value, port);
    }
};

// Counts the port's accesses as the link makes them.
struct CountingPort : tirelk::Port {
    tirelk::Port& inner;
    long writes = 0, reads = 0;
    explicit CountingPort(tirelk::Port& p) : inner(p) {}
    uint8_t read() override
    {
        ++reads;
        return inner.read();
    }
    void write(uint8_t v) override
    {
        ++writes;
        inner.write(v);
    }
    void flush() override { inner.flush(); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string port_arg = argv[1];
    const int n = argc > 2 ? std::atoi(argv[2]) : 200;
    CountingSys sys;
    const tirelk::PortBackend* backend = tirelk::backend_for(port_arg);
    tirelk::PortFailure failure;
    std::unique_ptr<tirelk::Port> opened;
    if (backend)
        opened = backend->open({"port_bench", port_arg, sys}, failure);
    if (!opened) {
        std::fprintf(stderr, "port_bench: cannot open %s\n", port_arg.c_str());
        return 1;
    }
    CountingPort port(*opened);
    tirelk::Synth s = tirelk::make_synth(tirelk::variant_U, port, stdout);
    std::printf("%-22s %9s %9s %10s %10s %12s\n", "re-tune", "writes", "reads", "set calls", "read calls",
                "median us");
    for (const bool full : {true, false}) {
        std::vector<double> us;
        long writes = 0, reads = 0, sets = 0, read_calls = 0;
        for (int i = 0; i < n; ++i) {
            if (full)
                s.set.oldPLL_N = 0;  // as after a c, r, x or i line
            const double MHz = (full || i % 2) ? 700.0 : 700.04;
            const long w0 = port.writes, r0 = port.reads, s0 = sys.sets, c0 = sys.reads;
            const auto t0 = std::chrono::steady_clock::now();
            tirelk::set_freq(s, MHz);
            port.flush();  // as the driver does at the end of every re-tune: a queuing backend sends here
            const auto t1 = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            writes += port.writes - w0;
            reads += port.reads - r0;
            sets += sys.sets - s0;
            read_calls += sys.reads - c0;
        }
        std::sort(us.begin(), us.end());
        std::printf("%-22s %9.1f %9.1f %10.1f %10.1f %12.1f\n", full ? "full reload (U)" : "DDS only (U)",
                    double(writes) / n, double(reads) / n, double(sets) / n, double(read_calls) / n, us[us.size() / 2]);
    }
    return 0;
}
