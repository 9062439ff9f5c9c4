// Scripts piped into the simulator programs: the console text byte for byte
// and the port traffic from the trace file.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

using test::run_program;

// Runs each simulator program as a separate process with a scripted console on standard input,
// then compares its output, exit status and port accesses with fixed text. Session, line input and
// hop tests go through run_traced, which adds a trace file to the command line, and parse_trace,
// which turns that file into accesses; frames then decodes those into words such as "DDS32:...
// TX". The option tests call run_program directly, as they need no trace. Every run starts a new
// program, so no tuning state passes from one test to the next.
const std::string sim_u = TIRELKU_SIM;
const std::string sim_v = TIRELKV_SIM;
const std::string banner_u = "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n";
const std::string banner_v = "\n** DDS/RENKV driver: SORVAN-1 driven TIRELK-V **\n\n";

// The two vectors run in parallel: ns[i] is the time of log[i]. They are kept apart because the
// frame decoder takes the accesses without their times.
struct Trace {
    std::vector<test::Access> log;
    std::vector<long long> ns;
};

// Parses the trace, checking every line's form and that time never goes back.
Trace parse_trace(const std::string& text)
{
    Trace t;
    std::istringstream in(text);
    std::string line;
    const std::regex form("([0-9]+) ([rw]) ([0-9a-f]{2})");
    while (std::getline(in, line)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << "trace line: " << line;
        // A failed EXPECT does not end the function, and the groups of a line that did not match
        // are empty, so std::stoll would throw on them.
        if (m.empty())
            continue;
        t.ns.push_back(std::stoll(m[1]));
        t.log.push_back({m[2].str()[0], static_cast<uint8_t>(std::stoul(m[3], nullptr, 16))});
        // Equal times pass; the check needs two entries, as the first has no predecessor.
        if (t.ns.size() > 1) {
            EXPECT_GE(t.ns.back(), t.ns[t.ns.size() - 2]);
        }
    }
    return t;
}

struct SimRun {
    test::Outcome o;
    Trace trace;
};

SimRun run_traced(const std::string& program, const std::string& script, std::vector<std::string> args = {})
{
    const std::string path = test::temp_path("trace");
    args.push_back("--trace");
    args.push_back(path);
    // The trace is read after run_program has returned the exit status, when the program has
    // finished writing it.
    SimRun r{run_program(program, args, script), {}};
    r.trace = parse_trace(test::read_file(path));
    std::remove(path.c_str());
    return r;
}

// initial is the port level before the first access and has to agree with --port-init, or the
// decoder starts from the wrong line levels.
std::string frames(const Trace& t, uint8_t initial = 0) { return to_string(test::decode(t.log, initial)); }

TEST(Session, VariantUTunesAndRetunes)
{
    const SimRun r = run_traced(sim_u, "f700\nf700.04\nq\n");
    EXPECT_EQ(r.o.out, banner_u + "*>new frequency: 700.000000MHz\n*>new frequency: 700.040000MHz\n*>");
    EXPECT_EQ(r.o.err, "");
    EXPECT_EQ(r.o.status, 0);
    // N counts 0.1 MHz steps and stays 7000 for 700.04 MHz, so the PLL is not loaded again; the
    // DDS word grows by 0.04/700 instead. The last DDS frame comes from q.
    EXPECT_EQ(frames(r.trace), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06d18 TX DDS32:36c98162 TX DDS32:36c98162 TX");
    // A DDS-only re-tune makes 70 accesses; the three PLL frames add 108 to the first one.
    EXPECT_EQ(r.trace.log.size(), 178u + 70 + 70);
}

TEST(Session, VariantVHelpAndNoChargePump)
{
    // In this variant i50 prints nothing, hence the two prompts in a row. r40 gives 10.7 MHz / 40
    // = 0.2675 MHz, and N goes from 210 (d2) to 187 (bb) to stay near 50 MHz.
    const SimRun r = run_traced(sim_v, "?\ni50\nr40\nq\n");
    EXPECT_EQ(r.o.out, banner_v +
                           "*>Available commads:\n"
                           "  [f]<new frequency,MHz> ('f' is optional)\n"
                           "  o<new frequency offset,MHz>\n"
                           "  r<new PLL 'R' value>   (set PLL reference divisor)\n"
                           "  c<new PLL 'C' value>   (set PLL config byte in hex)\n"
                           "  x<new PLL xtal frequency> (also nominal DDS output!)\n"
                           "  h<hop MHz>             (check PLL transient response)\n"
                           "\n"
                           "*>*>new PLL reference frequency: 0.267500MHz\n*>");
    EXPECT_EQ(r.o.status, 0);
    // ? loads all (first re-tune), i50 only the DDS, r40 all again, q the DDS.
    EXPECT_EQ(frames(r.trace), "DDS32:36db6db6 PLL8:0 PLL15:2d PLL16:d2 TX DDS32:36db6db6 TX "
                               "DDS32:36c2654e PLL8:0 PLL15:28 PLL16:bb TX DDS32:36c2654e TX");
}

TEST(Session, WarningsAndChargePumpInVariantU)
{
    const SimRun r = run_traced(sim_u, "403.1\ni50\n403.2\n");
    EXPECT_EQ(r.o.out, banner_u +
                           "*>new frequency: 403.100000MHz\nWarning: PLL 'N' out of range! (N=4031)\n"
                           "*>new charge pump current: 50%\nWarning: PLL 'N' out of range! (N=4031)\n"
                           "*>new frequency: 403.200000MHz\n*>");
    // The out-of-range re-tunes send nothing, so the full load waits for 403.2 MHz and already
    // carries the 50% setting (PLL8:46, not 48). 4031 is 62 x 64 + 63, its remainder above its
    // quotient; 4032 is 63 x 64 + 0, sent as 3f00.
    EXPECT_EQ(frames(r.trace), "DDS32:36c8b439 PLL8:46 PLL16:206b PLL24:b03f00 TX");
}

TEST(Session, NothingTouchesThePortBeforeTheFirstLine)
{
    const SimRun r = run_traced(sim_u, "");
    EXPECT_EQ(r.o.out, banner_u + "*>");
    EXPECT_EQ(r.o.status, 0);
    EXPECT_TRUE(r.trace.log.empty());
}

TEST(Session, PortInitLevelsAreKept)
{
    // An empty line is enough to cause the first re-tune. D0 sets D4, D6 and D7, the bits that
    // carry none of the driven signals.
    const SimRun r = run_traced(sim_u, "\n", {"--port-init", "D0"});
    // ASSERT stops the test here, since front() on an empty log is undefined.
    ASSERT_FALSE(r.trace.log.empty());
    EXPECT_EQ(r.trace.log.front(), (test::Access{'r', 0xd0}));
    for (const test::Access& a : r.trace.log)
        EXPECT_EQ(a.value & 0xD0, 0xD0);
    EXPECT_EQ(frames(r.trace, 0xd0), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06524 TX");
}

TEST(LineInput, LongLinesAreCutAndTheRestIsDropped)
{
    // 255 characters: 'f' and 254 blanks; the 5 behind them never runs.
    const std::string long_line = "f" + std::string(300, ' ') + "5\n";
    // The second line keeps 255 characters too: 'f', 250 blanks and the digits 1234. The first
    // leaves a bare 'f', which reports the unchanged 650 MHz.
    const SimRun r = run_traced(sim_u, long_line + "f" + std::string(250, ' ') + "123456789\n");
    EXPECT_EQ(r.o.out, banner_u + "*>new frequency: 650.000000MHz\n*>new frequency: 1234.000000MHz\n*>");
}

TEST(LineInput, LastLineWithoutLineEndAndCrLf)
{
    const SimRun r = run_traced(sim_u, "o0.5\r\nf1000");
    EXPECT_EQ(r.o.out, banner_u + "*>new frequency offset: 0.500000MHz\n*>new frequency: 1000.000000MHz\n*>");
    EXPECT_EQ(r.o.status, 0);
    EXPECT_EQ(frames(r.trace).substr(0, 14), "DDS32:36c8b439");
    // 10005 = 156 x 64 + 21, which is 9c and 15 in hex.
    EXPECT_NE(frames(r.trace).find("PLL24:b09c15"), std::string::npos);  // N = 10005 for 1000.5 MHz
}

TEST(HopTest, ScriptedHopEndsAtOnceAndTheNextLineRuns)
{
    // The hop message shows the frequencies without the offset, while the frames include it: 6505
    // = 101 x 64 + 41 is sent as 6529.
    const SimRun r = run_traced(sim_u, "o0.5\nh1\nf700\nq\n");
    EXPECT_EQ(r.o.out, banner_u +
                           "*>new frequency offset: 0.500000MHz\n"
                           "*>frequency hop 650.000000MHz <-> 651.000000MHz...\n"
                           "*>new frequency: 700.000000MHz\n*>");
    // o0.5: full load at 650.5; h1: closing re-tune and the loop's; then 700.5.
    EXPECT_EQ(frames(r.trace), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06529 TX DDS32:36c8b439 TX "
                               "DDS32:36c8b439 TX DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06d1d TX DDS32:36c8b439 TX");
}

struct OptionCase {
    std::vector<std::string> args;
    const char* err_contains;
};

TEST(Options, BadCommandLinesExitWithStatus2BeforeTheBanner)
{
    const OptionCase cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--port-init"}, "needs a value"},
        {{"--port-init", "123"}, "bad --port-init value '123'"},
        {{"--port-init=zz"}, "bad --port-init value 'zz'"},
        {{"--trace", "/nonexistent-dir/trace"}, "cannot create trace file '/nonexistent-dir/trace'"},
        {{"--help=yes"}, "takes no value"},
        {{"extra"}, "unknown option 'extra'"},
        {{"--vcd", "/nonexistent-dir/w.vcd"}, "cannot create VCD file '/nonexistent-dir/w.vcd'"},
        {{"--vcd="}, "needs a file name"},
    };
    for (const OptionCase& c : cases) {
        // The script would tune if the program got that far, so empty output shows that it stopped
        // before the console.
        const test::Outcome o = run_program(sim_u, c.args, "f700\n");
        EXPECT_EQ(o.status, 2) << c.args[0];
        EXPECT_EQ(o.out, "") << c.args[0];
        EXPECT_NE(o.err.find(c.err_contains), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

TEST(Options, HelpAndVersion)
{
    const test::Outcome o = run_program(sim_v, {"--help"}, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Usage: tirelkv-sim [--port-init HH] [--trace FILE] [--vcd FILE] [--board]\n", 0), 0u) << o.out;
    const test::Outcome v = run_program(sim_u, {"--version"}, "");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "tirelku-sim " TIRELK_VERSION "\n");
    // Output that cannot be written is a failure, said on standard error.
    for (const char* opt : {"--help", "--version"}) {
        // Every write to /dev/full fails for lack of space. The shell is needed for the
        // redirection, and its echo goes to the shell's own output, which is still captured.
        const test::Outcome full =
            run_program("/bin/sh", {"-c", sim_u + " " + opt + " >/dev/full; echo status=$?"}, "");
        EXPECT_NE(full.err.find("tirelku-sim: cannot write to standard output"), std::string::npos) << opt;
        EXPECT_EQ(full.out, "status=1\n") << opt;
    }
}

}  // namespace
}  // namespace tirelk
