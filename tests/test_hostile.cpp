// Hostile input through both simulator programs: each line gets a defined
// outcome, the boards are never written anything but whole frames, and the
// program never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

const std::string banner_u = "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n";
const std::string banner_v = "\n** DDS/RENKV driver: SORVAN-1 driven TIRELK-V **\n\n";

struct HostileCase {
    const char* name;
    bool variant_u;
    std::string input;
    std::string output;  // after the banner
};

std::string warn(const std::string& n) { return "Warning: PLL 'N' out of range! (N=" + n + ")\n"; }

// printf's rendering of a double, for the expectations of huge values.
std::string printed(const char* format, double value)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::vector<HostileCase> cases()
{
    using std::string;
    return {
        {"256 chars: the 256th is dropped", true, string(255, '0') + "7\nf\n",
         "*>new frequency: 0.000000MHz\n" + warn("0") + "*>new frequency: 0.000000MHz\n" + warn("0") + "*>"},
        {"4096 chars", true, "f" + string(4094, ' ') + "5\n", "*>new frequency: 650.000000MHz\n*>"},
        {"100000 chars", true, string(100000, '7') + "\n",
         "*>new frequency: " + printed("%f", std::stod(string(255, '7'))) + "MHz\n" + warn("7.77778e+255") + "*>"},
        {"NUL ends the line", true, string("f700\0f800", 9) + "\n", "*>new frequency: 700.000000MHz\n*>"},
        {"NUL first", true, string("\0f800", 5) + "\n", "*>*>"},
        {"CR LF line ends", false, "f60\r\nr40\r\nq\r\nf70\r\n", "*>new frequency: 60.000000MHz\n"
                                                                  "*>new PLL reference frequency: 0.267500MHz\n*>"},
        {"bytes 0x80-0xFF", true, "\xff\xfe" "700\nf\xe9" "700\n\x80q\n", "*>*>new frequency: 650.000000MHz\n*>*>"},
        {"inf, nan, 1e400 are no number", true, "inf\nnan\n1e400\nfinf\n",
         "*>*>*>*>new frequency: 650.000000MHz\n*>"},
        {"-0", true, "-0\n", "*>new frequency: -0.000000MHz\n" + warn("0") + "*>"},
        {"1e-310", true, "1e-310\n", "*>new frequency: 0.000000MHz\n" + warn("0") + "*>"},
        {"x0", true, "x0\nx10.7\n", "*>new PLL crystal frequency: 0.000000MHz\n" + warn("inf") +
                                        "*>new PLL crystal frequency: 10.700000MHz\n*>"},
        {"x-0", true, "x-0\n", "*>new PLL crystal frequency: -0.000000MHz\n" + warn("-inf") + "*>"},
        {"x1e-300", true, "x1e-300\n", "*>new PLL crystal frequency: 0.000000MHz\n" + warn("6.955e+304") + "*>"},
        {"x0 in V is silent", false, "x0\n", "*>new PLL crystal frequency: 0.000000MHz\n*>"},
        {"r2147483648", true, "r2147483648\n", "*>new PLL reference frequency: 0.000000MHz\n" + warn("130454614070") +
                                                  "*>"},
        {"r-2147483649", true, "r-2147483649\n", "*>new PLL reference frequency: 10.700000MHz\n" + warn("61") + "*>"},
        {"c100000000", true, "c100000000\n", "*>new PLL control byte: 0xffffffff\n*>"},
        {"c-1", false, "c-1\n", "*>new PLL control byte: 0xffffffff\n*>"},
        {"i99999", true, "i99999\n", "*>new charge pump current: 100%\n*>"},
        {"i-99999", true, "i-99999\n", "*>new charge pump current: 25%\n*>"},
        {"h1e300", true, "h1e300\n", "*>frequency hop 650.000000MHz <-> " + printed("%f", 650 + 1e300) + "MHz...\n*>"},
        {"end of input inside a line", true, "o1\nf70", "*>new frequency offset: 1.000000MHz\n*>new frequency: "
                                                        "70.000000MHz\n" + warn("710") + "*>"},
    };
}

TEST(Hostile, EveryLineHasItsDefinedOutcome)
{
    for (const HostileCase& c : cases()) {
        const std::string trace = test::temp_path("hostile");
        const test::Outcome o =
            test::run_program(c.variant_u ? TIRELKU_SIM : TIRELKV_SIM, {"--board", "--trace", trace}, c.input);
        EXPECT_EQ(o.status, 0) << c.name;
        EXPECT_EQ(o.out, (c.variant_u ? banner_u : banner_v) + c.output) << c.name;
        EXPECT_EQ(o.err.find("errors="), std::string::npos) << c.name << ": " << o.err;
        // Only whole frames on the port.
        const std::vector<test::Access> log = test::read_trace(trace);
        std::remove(trace.c_str());
        for (const test::Frame& f : test::decode(log, 0)) {
            if (f.kind == test::Frame::dds) {
                EXPECT_EQ(f.bits, 32) << c.name;
            }
            if (f.kind == test::Frame::pll) {
                EXPECT_TRUE(f.bits == 8 || f.bits == (c.variant_u ? 16 : 15) || f.bits == (c.variant_u ? 24 : 16))
                    << c.name << ": " << to_string(f);
            }
        }
        EXPECT_TRUE(log.empty() || log.back() == (test::Access{'w', 0})) << c.name;
    }
}

TEST(Hostile, ClosedStandardOutputEndsQuietlyAfterWholeFrames)
{
    // The reader of standard output goes away after the banner: the program
    // notices at the next prompt, writes nothing more and exits with 1.
    const std::string trace = test::temp_path("closed");
    const std::string cmd = std::string("(yes f700 | head -n 100000) 2>/dev/null | ") + TIRELKU_SIM + " --trace " +
                            trace + " | head -c 10 >/dev/null; echo ${PIPESTATUS[1]}";
    const test::Outcome o = test::run_program("/bin/bash", {"-c", cmd}, "");
    EXPECT_EQ(o.out, "1\n");
    EXPECT_EQ(o.err, "");
    const std::string t = test::read_file(trace);
    std::remove(trace.c_str());
    // How far it got depends on when the reader went away; whatever it sent
    // ends with a completed transfer pulse.
    // It stopped long before the end of the script (all of it would be some
    // 140 MB of trace): at most a pipe buffer of output after the reader left.
    EXPECT_LT(t.size(), 10000000u);
    if (!t.empty()) {
        EXPECT_EQ(t.substr(t.size() - 5), "w 00\n");
    }
}

// Random command lines, as many as a long day at the console: the boards never
// see a broken frame and memory stays flat.
std::string random_script(size_t lines, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* const letters[] = {"f", "", "o", "r", "c", "x", "i", "h", "?", " ", "F"};
    std::uniform_int_distribution<size_t> pick(0, std::size(letters) - 1);
    std::uniform_real_distribution<double> MHz(-100, 30000);
    std::uniform_int_distribution<int> small(-5, 500);
    std::string script;
    char buf[64];
    for (size_t i = 0; i < lines; ++i) {
        const std::string letter = letters[pick(rng)];
        if (letter == "r" || letter == "i")
            std::snprintf(buf, sizeof buf, "%d", small(rng));
        else if (letter == "c")
            std::snprintf(buf, sizeof buf, "%x", small(rng));
        else if (letter == "x")
            std::snprintf(buf, sizeof buf, "%.3f", 5 + small(rng) / 25.0);
        else if (letter == "o")
            std::snprintf(buf, sizeof buf, "%.4f", small(rng) / 100.0);
        else
            std::snprintf(buf, sizeof buf, "%.6f", MHz(rng));
        script += letter + buf + "\n";
        // Keep the plan where it has work to do.
        if (i % 97 == 0)
            script += "x10.7\nr" + std::to_string(1 + small(rng) % 200 + 5) + "\n";
    }
    return script + "q\n";
}

TEST(LongRun, HundredThousandLinesNoFrameErrorFlatMemory)
{
    for (const char* program : {TIRELKU_SIM, TIRELKV_SIM}) {
        // Peak memory as /usr/bin/time sees it: the program's own, not that of
        // the test process it was forked from.
        auto run = [&](size_t lines, long& rss_kb) {
            const std::string rss_file = test::temp_path("rss");
            const test::Outcome o = test::run_program("/usr/bin/time", {"-f", "%M", "-o", rss_file, program, "--board"},
                                                      random_script(lines, 7));
            rss_kb = std::stol(test::read_file(rss_file));
            std::remove(rss_file.c_str());
            return o;
        };
        long short_rss = 0, long_rss = 0;
        const test::Outcome short_run = run(10000, short_rss);
        const test::Outcome long_run = run(100000, long_rss);
        for (const test::Outcome* o : {&short_run, &long_run}) {
            EXPECT_EQ(o->status, 0) << program;
            EXPECT_EQ(o->err.find("errors="), std::string::npos) << program;
            EXPECT_GT(std::count(o->err.begin(), o->err.end(), '\n'), 1000) << program;
        }
        // Ten times the lines, the same peak memory (within 1 MiB). Not under
        // AddressSanitizer, whose quarantine keeps freed memory on purpose.
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LT(long_rss, short_rss + 1024) << program;
#endif
        std::printf("%s: peak RSS %ld kB after 10000 lines, %ld kB after 100000 lines\n", program, short_rss,
                    long_rss);
    }
}

}  // namespace
}  // namespace tirelk
