// The board model, fed by the real link code and by broken frames, and the
// VCD waveform decoded by sigrok-cli.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <unistd.h>

#include "console/console.h"
#include "link/link.h"
#include "plan/plan.h"
#include "recording_port.h"
#include "run_program.h"
#include "sim/board_model.h"

namespace tirelk {
namespace {

// A port whose writes go to the board model.
struct ModelPort : Port {
    explicit ModelPort(BoardModel& m) : model(m) {}
    uint8_t read() override { return latch; }
    void write(uint8_t v) override
    {
        // read() hands back this latch, which holds the last byte written and nothing from the
        // model.
        latch = v;
        model.on_write(v);
    }
    // Held by reference, so the model has to outlive the port. Bench declares the model first for
    // that reason.
    BoardModel& model;
    uint8_t latch = 0;
};

// Supplies no input lines and reports a key as pressed at once, so a hop command would stop before
// its first step and no delay is slept.
struct NoHost : Host {
    LineStatus read_line(const char*, char (&)[line_max + 1]) override { return LineStatus::end; }
    bool key_poll() override { return true; }
    void delay_ms(uint16_t) override {}
};

// Member order matters here: the port is built on the model, and the synth on the port and the
// output file, so each must already exist when the next is initialised. Messages go to /dev/null
// because these tests look at the boards, not the console text.
struct Bench {
    explicit Bench(const Variant& v)
        : model(*board_for(v), 0), port(model), out(std::fopen("/dev/null", "w")),
          s(make_synth(v, port, out))
    {
    }
    ~Bench() { std::fclose(out); }
    // One command line and the re-tune that follows it.
    void line(const char* text)
    {
        // A command changes the settings and leaves the port alone. The set_freq call after it is
        // what sends frames, so both steps are needed before the model can be checked.
        get_command(s, host, text);
        set_freq(s, s.set.freq + s.set.offset);
    }
    BoardModel model;
    ModelPort port;
    std::FILE* out;
    Synth s;
    NoHost host;
};

// The smallest DDS change in MHz: a 50 MHz clock divided by 2^32, about 0.0116 Hz. The PLL
// multiplies it by N / R, so at N=7000 and R=107 one step moves the output by about 0.76 Hz.
constexpr double dds_step = 50.0 / 4294967296.0;

// The output is at the request or below it by less than one DDS step x N / R.
void expect_on(const BoardModel& m, double MHz)
{
    // Without an output there may be no N or R to read, so this comes before the dereferences
    // below. ASSERT leaves this helper and not the calling test.
    ASSERT_TRUE(m.out_MHz());
    const double slack = dds_step * *m.N / *m.R;
    // The factor 4e-16 forgives a few units of double rounding. The lower bound is strict because
    // a DDS word cut downwards loses less than one whole step.
    EXPECT_LE(*m.out_MHz(), MHz * (1 + 4e-16)) << MHz;
    EXPECT_GT(*m.out_MHz(), MHz - slack * (1 + 1e-9)) << MHz;
}

// Each line changes one setting and the checks after it show what reached the boards, so the steps
// build on one another and their order counts.
TEST(BoardModel, FollowsEveryCommandVariantU)
{
    Bench b(variant_U);
    b.line("f700");
    EXPECT_EQ(b.model.report().substr(0, 28), "board: out=699.999999738MHz ");
    EXPECT_EQ(*b.model.C, 0x48);
    EXPECT_EQ(*b.model.R, 107);
    EXPECT_EQ(*b.model.N, 7000);
    expect_on(b.model, 700);
    b.line("f700.04");  // DDS only
    // 700.04 / 0.1 MHz is 7000.4, which still rounds to 7000. The PLL keeps its value and the DDS
    // rises to about 10.7006 MHz to make up the difference.
    EXPECT_EQ(*b.model.N, 7000);
    expect_on(b.model, 700.04);
    b.line("c1ff");
    // The setting is 0x1ff, but the C frame carries 8 bits, so the board holds 0xFF.
    EXPECT_EQ(*b.model.C, 0xFF);
    b.line("r100");
    EXPECT_EQ(*b.model.R, 100);
    expect_on(b.model, 700.04);
    b.line("x10");
    // The DDS is near the new crystal value and not on it: 700.04 / 7000 x 100 is 10.000571 MHz,
    // within the 0.001 allowed.
    EXPECT_NEAR(b.model.dds_MHz(), 10.0, 0.001);
    expect_on(b.model, 700.04);
    b.line("i50");
    // i50 rewrites bits 1 to 3 alone: 0xFF with that field set to 6 gives 0xF7.
    EXPECT_EQ(*b.model.C, 0xF7);
    b.line("403.1");  // refused: the boards keep the last setting
    expect_on(b.model, 700.04);
    EXPECT_EQ(b.model.errors, 0);
    EXPECT_EQ(b.model.report(), "board: out=700.039999560MHz dds=10.000571422MHz N=7000 R=100 C=0xf7");
}

TEST(BoardModel, FollowsEveryCommandVariantV)
{
    Bench b(variant_V);
    b.line("");
    // The empty line changes no setting, so the re-tune sends the defaults. 50 MHz / (10.7 / 45)
    // is 210.28, rounded to N=210, and the DDS then needs 50 / 210 x 45 = 10.714286 MHz.
    EXPECT_EQ(b.model.report(), "board: out=49.999999953MHz dds=10.714285704MHz N=210 R=45 C=0x00");
    b.line("15583");  // N = 65536 goes out as 16 zero bits
    EXPECT_EQ(*b.model.N, 65536);
    expect_on(b.model, 15583);
    b.line("f9000.5");
    expect_on(b.model, 9000.5);
    b.line("c3");
    b.line("r40");
    b.line("x10.2");
    expect_on(b.model, 9000.5);
    EXPECT_EQ(*b.model.C, 3);
    EXPECT_EQ(*b.model.R, 40);
    b.line("i50");  // no charge-pump command on this board
    EXPECT_EQ(*b.model.C, 3);
    EXPECT_EQ(b.model.errors, 0);
}

// The output depends on the DDS word, N and R together. The report puts a dash for each value not
// yet received, and loading C fills in its own field without producing an output.
TEST(BoardModel, ReportsMissingRegisters)
{
    BoardModel m(Board::U, 0);
    ModelPort port(m);
    Link l{port, variant_U};
    load_DDS_N(l, 0x36C8B439);
    txfr_DDS(l);
    EXPECT_EQ(m.report(), "board: out=- dds=10.699999996MHz N=- R=- C=-");
    load_C(l, 0x48);
    txfr_DDS(l);
    EXPECT_EQ(m.report(), "board: out=- dds=10.699999996MHz N=- R=- C=0x48");
}

// Writes of a real frame with one change applied.
std::vector<uint8_t> frame_bytes(void (*op)(Link&))
{
    // Keeps the raw port writes in order so that a test can delete some and replay the rest into a
    // model. The op parameter is a plain function pointer, so the lambdas passed in cannot capture
    // anything.
    struct Rec : Port {
        uint8_t latch = 0;
        std::vector<uint8_t> w;
        uint8_t read() override { return latch; }
        void write(uint8_t v) override { w.push_back(latch = v); }
    } rec;
    Link l{rec, variant_U};
    op(l);
    return rec.w;
}

// Each case replays its bytes into a fresh model, so an error in one frame cannot carry over. The
// whole C frame is the control that shows good bytes raise no error.
TEST(BoardModel, CatchesBrokenFrames)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool error;
    };
    std::vector<uint8_t> missing_clock = frame_bytes([](Link& l) { load_C(l, 0x48); });
    missing_clock.erase(missing_clock.begin() + 4);  // the first bit's rising clock
    std::vector<uint8_t> dds_short = frame_bytes([](Link& l) { load_DDS_N(l, 5); });
    // The range is half open: the writes at index 2 and 3 go, which takes one data bit out and
    // leaves 31.
    dds_short.erase(dds_short.begin() + 2, dds_short.begin() + 4);
    // The fixed-bit cases differ from good frames in the top digit: R=107 is normally sent as
    // 0x206B and N=6500 as 0xB06524, against 0x106B and 0xA06524 here.
    const Case cases[] = {
        {"whole C frame", frame_bytes([](Link& l) { load_C(l, 0x48); }), false},
        {"missing clock", missing_clock, true},
        {"wrong length", frame_bytes([](Link& l) { load_PLL(l, 0x48, 12); }), true},
        {"R fixed bits", frame_bytes([](Link& l) { load_PLL(l, 0x106B, 16); }), true},
        {"N fixed bits", frame_bytes([](Link& l) { load_PLL(l, 0xA06524, 24); }), true},
        {"DDS frame of 31 bits", dds_short, true},
    };
    for (const Case& c : cases) {
        BoardModel m(Board::U, 0);
        for (uint8_t b : c.bytes)
            m.on_write(b);
        EXPECT_EQ(m.errors > 0, c.error) << c.name;
        // The report mentions errors just when there are some, which is why the exact report
        // strings in the other tests also prove an error-free run.
        EXPECT_EQ(m.report().find(" errors=") != std::string::npos, c.error) << c.name;
    }
}

TEST(BoardModel, DdsWordWithoutTransferDoesNotReachTheOutput)
{
    BoardModel m(Board::U, 0);
    ModelPort port(m);
    Link l{port, variant_U};
    load_DDS_N(l, 0x36C8B439);
    txfr_DDS(l);
    load_DDS_N(l, 0x12345678);
    EXPECT_EQ(m.dds_word, 0x36C8B439u);
    EXPECT_EQ(m.transfers, 1);
    txfr_DDS(l);
    EXPECT_EQ(m.dds_word, 0x12345678u);
}

// Over many random requests the plan accepts with a DDS frequency between 0
// and the DDS clock, the boards land at or just below the request.
TEST(BoardModel, OutputPropertyOverRandomRequests)
{
    // A fixed seed makes a failing request come up again on the next run.
    std::mt19937_64 rng(20261222);
    for (const Variant* v : {&variant_U, &variant_V}) {
        Bench b(*v);
        // The limits reach slightly past what the default R and crystal accept, about 403.2 to
        // 26214.3 MHz for U and 9.5 to 15583 MHz for V, so requests near both ends are tried.
        std::uniform_real_distribution<double> MHz(v == &variant_U ? 400.0 : 9.0, v == &variant_U ? 26300.0 : 15600.0);
        std::uniform_int_distribution<int> R(1, 400);
        std::uniform_real_distribution<double> xtal(5.0, 24.0);
        int accepted = 0;
        for (int i = 0; i < 4000; ++i) {
            if (i % 50 == 0) {
                // These fields are set directly, past the r and x commands, so the reference must
                // be recomputed here and the old N cleared. With the old N left in place, a
                // request giving the same N would not resend R to the board.
                b.s.set.PLL_R = R(rng);
                b.s.set.PLL_xtal = xtal(rng);
                b.s.set.PLL_fref = b.s.set.PLL_xtal / b.s.set.PLL_R;
                b.s.set.oldPLL_N = 0;
            }
            const double f = MHz(rng);
            if (set_freq(b.s, f) != 0)
                continue;
            // After an accepted request oldPLL_N holds the N in use, so this is the DDS frequency
            // the request calls for: 700.04 / 7000 x 107 gives 10.700611 MHz.
            const double dds = f / b.s.set.oldPLL_N * b.s.set.PLL_R;
            if (!(dds > 0 && dds < 50.0) || b.s.set.PLL_R > (v == &variant_U ? 8191 : 32767))
                continue;
            ++accepted;
            expect_on(b.model, f);
        }
        // Guards against a run that passes because nearly every request was skipped.
        EXPECT_GT(accepted, 1000) << v->name;
        EXPECT_EQ(b.model.errors, 0);
    }
}

// --- the simulator programs with --board and --vcd

TEST(BoardOption, ReportsAfterEveryTransferOnStandardError)
{
    // Four input lines give four reports: the q line is re-tuned once more before the program
    // ends, which repeats the third report.
    const test::Outcome o = test::run_program(TIRELKU_SIM, {"--board"}, "f700\nf700.04\ni50\nq\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "board: out=699.999999738MHz dds=10.699999996MHz N=7000 R=107 C=0x48\n"
                     "board: out=700.039999499MHz dds=10.700611421MHz N=7000 R=107 C=0x48\n"
                     "board: out=700.039999499MHz dds=10.700611421MHz N=7000 R=107 C=0x46\n"
                     "board: out=700.039999499MHz dds=10.700611421MHz N=7000 R=107 C=0x46\n");
    const test::Outcome v = test::run_program(TIRELKV_SIM, {"--board", "--port-init", "10"}, "\n");
    EXPECT_EQ(v.err, "board: out=49.999999953MHz dds=10.714285704MHz N=210 R=45 C=0x00\n");
    // Standard output and standard error in one pipe or file (2>&1): each
    // board line comes after its line's message and warning, as at a
    // terminal, though a script's output is otherwise written in blocks.
    const std::string file = test::temp_path("both-out");
    // The first form comes back through the pipe of run_program, the second through the file. The
    // first character of the string tells them apart below.
    for (const std::string& to : {std::string("2>&1"), "> " + file + " 2>&1"}) {
        const test::Outcome both = test::run_program(
            "/bin/sh", {"-c", std::string(TIRELKU_SIM) + " --board " + to}, "f700\nr45\nf701\nf702\n");
        EXPECT_EQ(to[0] == '>' ? test::read_file(file) : both.out,
                  "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n"
                  "*>new frequency: 700.000000MHz\n"
                  "board: out=699.999999738MHz dds=10.699999996MHz N=7000 R=107 C=0x48\n"
                  "*>new PLL reference frequency: 0.237778MHz\n"
                  "Warning: PLL 'N' out of range! (N=2944)\n"
                  "board: refused request=700.000000MHz N=2944 accepted=958.720000..62331.780000MHz\n"
                  "*>new frequency: 701.000000MHz\n"
                  "Warning: PLL 'N' out of range! (N=2948)\n"
                  "board: refused request=701.000000MHz N=2948 accepted=958.720000..62331.780000MHz\n"
                  "*>new frequency: 702.000000MHz\n"
                  "Warning: PLL 'N' out of range! (N=2952)\n"
                  "board: refused request=702.000000MHz N=2952 accepted=958.720000..62331.780000MHz\n*>")
            << to;
    }
    std::remove(file.c_str());
}

// A refused request reaches no board, so it is reported from the driver: the
// request, the N it rounds to, and what the current R and crystal accept. In
// variant V that is the only trace of it.
TEST(BoardOption, ReportsRefusedRequests)
{
    // With R=45 the request for 30000 MHz needs N=126168, above the limit of 65536. r10 raises the
    // reference to 1.07 MHz, and the same request then fits with N=28037. A zero crystal makes the
    // reference zero, so N is infinite and no range is accepted.
    const test::Outcome v = test::run_program(TIRELKV_SIM, {"--board"}, "f30000\nr10\nf80000\nf5\nx0\nq\n");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "board: refused request=30000.000000MHz N=126168 accepted=9.511111..15583.004444MHz\n"
                     "board: out=29999.999971821MHz dds=10.700146225MHz N=28037 R=10 C=0x00\n"
                     "board: refused request=80000.000000MHz N=74766 accepted=42.800000..70123.520000MHz\n"
                     "board: refused request=5.000000MHz N=5 accepted=42.800000..70123.520000MHz\n"
                     "board: refused request=5.000000MHz N=inf accepted=none\n"
                     "board: refused request=5.000000MHz N=inf accepted=none\n");
    EXPECT_EQ(v.out.find("Warning"), std::string::npos);
    const test::Outcome u = test::run_program(TIRELKU_SIM, {"--board"}, "f403.1\nf403.2\nq\n");
    EXPECT_EQ(u.err, "board: refused request=403.100000MHz N=4031 accepted=403.200000..26214.300000MHz\n"
                     "board: out=403.199999849MHz dds=10.699999996MHz N=4032 R=107 C=0x48\n"
                     "board: out=403.199999849MHz dds=10.699999996MHz N=4032 R=107 C=0x48\n");
}

// sigrok-cli's SPI decoder on the VCD gives back exactly the frames the trace
// shows.
TEST(VcdOption, SigrokDecodesEveryFrame)
{
    ASSERT_EQ(access("/usr/bin/sigrok-cli", X_OK), 0) << "sigrok-cli is missing: make test installs it";
    const std::string vcd = test::temp_path("wave.vcd");
    const std::string trace = test::temp_path("wave.trace");
    // The port starts at 0xd0, and the trace decoder below is given the same value so that it
    // starts from the same line levels.
    const test::Outcome o = test::run_program(TIRELKU_SIM, {"--vcd", vcd, "--trace", trace, "--port-init", "d0"},
                                              "f700\nc1ff\nr100\nf650.07\nq\n");
    ASSERT_EQ(o.status, 0);
    auto decode = [&](const std::string& decoder) {
        return test::run_program("/usr/bin/sigrok-cli", {"-i", vcd, "-P", decoder, "-A", "spi=mosi-transfer"}, "");
    };
    // The two decoders read the same clock and data lines and differ in the enable line they
    // follow. PLL frames go out highest bit first, DDS words lowest bit first in 32 bits.
    const test::Outcome pll = decode("spi:clk=d1_clock:mosi=d0_data:cs=d5_pll_enable:cs_polarity=active-high:"
                                     "bitorder=msb-first");
    const test::Outcome dds = decode("spi:clk=d1_clock:mosi=d0_data:cs=d2_dds_enable:cs_polarity=active-high:"
                                     "bitorder=lsb-first:wordsize=32");
    // What the trace says was sent, in sigrok's notation.
    const std::vector<test::Access> log = test::read_trace(trace);
    std::remove(vcd.c_str());
    std::remove(trace.c_str());
    std::string want_pll, want_dds;
    char buf[32];
    for (const test::Frame& f : test::decode(log, 0xd0)) {
        if (f.kind == test::Frame::pll) {
            want_pll += "spi-1:";
            // Prints whole bytes from the top, so a 24-bit frame uses shifts 16, 8 and 0. This
            // needs frame lengths that are multiples of 8, as in variant U; the 15-bit R frame of
            // variant V would lose a bit.
            for (int shift = f.bits - 8; shift >= 0; shift -= 8) {
                std::snprintf(buf, sizeof buf, " %02X", (f.value >> shift) & 0xFF);
                want_pll += buf;
            }
            want_pll += "\n";
        } else if (f.kind == test::Frame::dds) {
            std::snprintf(buf, sizeof buf, "spi-1: %08X\n", f.value);
            want_dds += buf;
        }
    }
    EXPECT_EQ(pll.out.substr(0, 39), "spi-1: 48\nspi-1: 20 6B\nspi-1: B0 6D 18\n");
    EXPECT_EQ(pll.out, want_pll) << pll.err;
    EXPECT_EQ(dds.out.substr(0, 16), "spi-1: 36C8B439\n");
    EXPECT_EQ(dds.out, want_dds) << dds.err;
    // One DDS word for each of the five input lines, q included, even where the PLL is not
    // reloaded.
    EXPECT_EQ(std::count(dds.out.begin(), dds.out.end(), '\n'), 5);
}

}  // namespace
}  // namespace tirelk
