// libFuzzer target: arbitrary bytes as a console script, run through the
// command interpreter and the frequency plan onto a recording port with the
// board model behind it. After every re-tune the invariants are checked:
//   - a refused re-tune writes nothing; an accepted one is one whole DDS-only
//     update or one whole full reload, with no frame the boards would reject;
//   - bits 4, 6 and 7 never change;
//   - where the DDS frequency lies in (0, DDS clock) and R fits its register,
//     the boards land at the request or less than one DDS step x N / R below;
//   - PLL_fref is PLL_xtal / PLL_R and PLL_R is at least 1.
// The first byte picks the board (bit 0) and the port's idle lines (bits 3, 4,
// 6, 7); the rest is standard input.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "console/console.h"
#include "process/waiter.h"
#include "terminal/stdin_host.h"
#include "plan/plan.h"
#include "sim/board_model.h"

namespace {

using namespace tirelk;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

struct CheckedPort : Port {
    CheckedPort(uint8_t init, BoardModel& m) : latch(init), idle(init & 0xD0), model(m) {}
    uint8_t read() override
    {
        ++reads;
        return latch;
    }
    void write(uint8_t v) override
    {
        if ((v & 0xD0) != idle)
            fail("bits 4, 6 or 7 changed");
        latch = v;
        ++writes;
        model.on_write(v);
    }
    uint8_t latch;
    uint8_t idle;
    BoardModel& model;
    long writes = 0;
    long reads = 0;
};

struct FuzzHost : Host {
    FuzzHost(int fd, std::FILE* out, Synth& s, CheckedPort& p) : in(fd, out, fileno(out), waiter), synth(s), port(p) {}

    LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override
    {
        const LineStatus st = in.read_line(prompt, s);
        // The hop test steps for a few cycles, depending on the line.
        polls_left = static_cast<int>(std::strlen(s) % 4);
        return st;
    }
    bool key_poll() override { return polls_left-- <= 0; }
    void delay_ms(uint16_t) override {}

    void retune_begin(double MHz) override
    {
        const Settings& st = synth.set;
        if (st.PLL_R < 1)
            fail("PLL_R below 1");
        if (!(st.PLL_fref == st.PLL_xtal / st.PLL_R))
            fail("PLL_fref is not PLL_xtal / PLL_R");
        request = MHz;
        writes = port.writes;
        reads = port.reads;
        transfers = port.model.transfers;
    }

    void retune_end(int16_t failed) override
    {
        const long w = port.writes - writes;
        const long r = port.reads - reads;
        const BoardModel& m = port.model;
        if (failed) {
            if (w || r)
                fail("a refused re-tune touched the port");
            return;
        }
        const long full = synth.variant.name[0] == 'U' ? 170 : 152;
        if (!((w == 68 && r == 2) || (w == full && r == 8)))
            fail("an accepted re-tune is not one whole update");
        if (m.transfers != transfers + 1)
            fail("not exactly one transfer pulse");
        if (m.errors)
            fail("the boards saw a broken frame");
        const Settings& st = synth.set;
        const double dds = request / st.oldPLL_N * st.PLL_R;
        const int32_t R_max = synth.variant.name[0] == 'U' ? 8191 : 32767;
        if (!(dds > 0 && dds < st.DDS_xref) || st.PLL_R > R_max || !m.out_MHz())
            return;
        const double out = *m.out_MHz();
        const double slack = st.DDS_xref / 4294967296.0 * st.oldPLL_N / st.PLL_R;
        if (out > request * (1 + 1e-15))
            fail("output above the request");
        if (out < request - slack * (1 + 1e-9) - request * 1e-15)
            fail("output more than one DDS step below the request");
    }

    Waiter waiter;
    StdinHost in;
    Synth& synth;
    CheckedPort& port;
    int polls_left = 0;
    double request = 0;
    long writes = 0, reads = 0;
    int transfers = 0;
};

std::FILE* devnull()
{
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Variant& v = (data[0] & 1) ? variant_U : variant_V;
    const auto init = static_cast<uint8_t>(data[0] & 0xD8);

    const int fd = memfd_create("script", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1) || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();

    BoardModel model(*board_for(v), init);
    CheckedPort port(init, model);
    Synth s = make_synth(v, port, devnull());
    FuzzHost host(fd, devnull(), s, port);
    run_console(s, host);
    close(fd);
    return 0;
}
