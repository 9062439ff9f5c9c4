// The arm64 programs on a real GPIO chip: Debian's arm64 kernel in a QEMU
// guest drives the virt board's PL061 with its own gpio-pl061 driver, and
// QEMU reports every change of an output line. Each change, in order, must
// be what the simulator's trace of the same script gives with each
// data-register bit mapped to its line; at every rising clock edge the data
// and enable lines must already hold their new levels; and every failure is
// its one line and status with no line touched.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

const std::string guest_run = TIRELK_GPIO_GUEST_RUN;
const std::string cache = TIRELK_GUEST_CACHE_ARM64;
const std::string arm64 = TIRELK_ARM64_DIR;
const std::string armhf_cache = TIRELK_GUEST_CACHE_ARMHF;
const std::string armhf = TIRELK_ARMHF_DIR;
const std::string on_armhf = "GUEST_MACHINE=raspi2b";

struct Change {
    int line;
    int level;
    bool operator==(const Change&) const = default;
};

struct GuestResult : test::GuestRun {
    std::string rerun;  // the status of a second run afterwards, "none" without one
    std::string net;    // a client's replies (GUEST_NET)
    std::vector<Change> changes;
};

// Line offsets of D0 data, D1 clock, D2 DDS enable, D3 DDS transfer, D5 PLL
// enable: line 3 (the power button) left out, the clock on the highest.
constexpr std::array<int, 5> bits = {0, 1, 2, 3, 5};
constexpr std::array<int, 5> lines = {0, 5, 1, 2, 4};
const std::string map = "gpio:gpiochip0:data=0,clock=5,dds-enable=1,dds-transfer=2,pll-enable=4";

GuestResult run_guest(const std::string& name, const std::string& program, const std::string& script,
                      const std::vector<std::string>& env, const std::vector<std::string>& args)
{
    GuestResult r;
    // The armhf guest runs the armhf programs on its own kernel.
    const bool hf = std::find(env.begin(), env.end(), on_armhf) != env.end();
    static_cast<test::GuestRun&>(r) = test::run_guest_harness(guest_run, hf ? armhf_cache : cache, "gpio-" + name, env,
                                                              {(hf ? armhf : arm64) + "/" + program}, script, args);
    const std::string& out = r.dir;
    if (r.ok) {
        r.rerun = test::read_file(out + "/rerun");
        r.net = test::read_file(out + "/net");
        std::istringstream in(test::read_file(out + "/changes"));
        Change c{};
        while (in >> c.line >> c.level)
            r.changes.push_back(c);
    }
    std::filesystem::remove_all(out);
    return r;
}

// The changes the simulator's writes make on the lines, each write applied
// line by line in ascending offset, as gpiolib does on a chip without a
// multi-line set (the PL061).
// The Raspberry Pi's header by default: BCM 17, 27, 22, 23, 24.
constexpr std::array<int, 5> pi_lines = {17, 27, 22, 23, 24};
const std::string pi = "GUEST_MACHINE=raspi3b";

std::vector<Change> expected_changes(const std::vector<test::Access>& trace,
                                     const std::array<int, 5>& on = lines)
{
    std::array<int, 64> level{};
    std::vector<Change> changes;
    std::vector<std::pair<int, int>> order;  // (line, bit)
    for (size_t i = 0; i < bits.size(); ++i)
        order.emplace_back(on[i], bits[i]);
    std::sort(order.begin(), order.end());
    for (const test::Access& a : trace) {
        if (a.op != 'w')
            continue;
        for (const auto& [line, bit] : order) {
            const int v = (a.value >> bit) & 1;
            if (v != level[line]) {
                level[line] = v;
                changes.push_back({line, v});
            }
        }
    }
    return changes;
}

struct Variant {
    const char* name;
    std::string real, sim;
    std::string script;
};

std::vector<Variant> variants()
{
    return {{"U", "tirelku", TIRELKU_SIM, "f700\no0.5\nf700.04\nr107\nc48\nx10.7\ni50\nh1\nf650\n?\nq\n"},
            {"V", "tirelkv", TIRELKV_SIM, "f50\no0.25\nf50.04\nr45\nc0\nx10.7\nh1\nf60\n?\nq\n"}};
}

// Both programs' scripts on the guest: every line change equals the
// simulator's writes mapped to the lines on, stdout is byte-equal.
void expect_every_change_is_the_simulators(const std::string& name, const std::vector<std::string>& env,
                                           const std::string& port, const std::array<int, 5>& on)
{
    for (const Variant& v : variants()) {
        const std::string trace = test::temp_path("gpio-sim-trace");
        const test::Outcome sim = test::run_program(v.sim, {"--trace", trace}, v.script);
        const std::vector<test::Access> writes = test::read_trace(trace);
        std::remove(trace.c_str());
        const GuestResult g = run_guest(name + "-" + v.name, v.real, v.script, env, {"--port", port});
        ASSERT_TRUE(g.ok) << v.name;
        EXPECT_EQ(g.rc, 0) << v.name << ": " << g.err;
        EXPECT_EQ(g.out, sim.out) << v.name;
        EXPECT_EQ(g.err, "") << v.name;
        const std::vector<Change> want = expected_changes(writes, on);
        EXPECT_GT(want.size(), 200u);
        EXPECT_EQ(g.changes, want) << v.name << ": " << g.changes.size() << " changes, " << want.size() << " expected";
    }
}

// SIGTERM in the hop test: 143, and the clock and enables low after the last
// whole re-tune.
void expect_sigterm_leaves_the_lines_idle(const GuestResult& g, const std::array<int, 5>& on)
{
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.rc, 143) << g.err;
    ASSERT_FALSE(g.changes.empty());
    std::array<int, 64> level{};
    for (const Change& c : g.changes)
        level[c.line] = c.level;
    for (size_t i = 1; i < on.size(); ++i)  // all but data
        EXPECT_EQ(level[on[i]], 0) << "line " << on[i];
}

// Every command, the hop test ended by the next line: every line change in
// order equals the simulator's writes mapped to the lines, stdout is
// byte-equal, and each rising clock edge finds data and enables settled.
TEST(GpioGuest, EveryLineChangeIsTheSimulatorsAndTheClockRisesLast)
{
    for (const Variant& v : variants()) {
        const std::string trace = test::temp_path("gpio-sim-trace");
        const test::Outcome sim = test::run_program(v.sim, {"--trace", trace}, v.script);
        const std::vector<test::Access> writes = test::read_trace(trace);
        std::remove(trace.c_str());
        const GuestResult g = run_guest(std::string("every-") + v.name, v.real, v.script, {}, {"--port", map});
        EXPECT_EQ(g.rc, 0) << v.name << ": " << g.err;
        EXPECT_EQ(g.out, sim.out) << v.name;
        EXPECT_EQ(g.err, "") << v.name;
        const std::vector<Change> want = expected_changes(writes);
        EXPECT_GT(want.size(), 200u);
        EXPECT_EQ(g.changes, want) << v.name << ": " << g.changes.size() << " changes, " << want.size() << " expected";
        // At each rising clock edge every other line holds the level of the
        // byte being written.
        std::array<int, 8> level{};
        size_t w = 0;
        std::array<int, 8> target{};
        for (const Change& c : g.changes) {
            level[c.line] = c.level;
            if (c.line == lines[1] && c.level == 1) {
                // The write that raised the clock: the next one in the trace with the clock bit set.
                while (w < writes.size() && !(writes[w].op == 'w' && (writes[w].value & 0x02) &&
                                              (w == 0 || !(writes[w - 1].value & 0x02))))
                    ++w;
                ASSERT_LT(w, writes.size());
                for (size_t i = 0; i < bits.size(); ++i)
                    target[lines[i]] = (writes[w].value >> bits[i]) & 1;
                for (size_t i = 0; i < bits.size(); ++i)
                    EXPECT_EQ(level[lines[i]], target[lines[i]]) << v.name << ": line " << lines[i] << " at a clock edge";
                ++w;
            }
        }
    }
}

// What goes wrong: one line, the status, and no line changed.
TEST(GpioGuest, FailuresAreOneLineAndChangeNoLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string port;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"nochip", {}, "gpio:gpiochip5", 1, "no GPIO chip gpiochip5 (present: gpiochip0 \"9030000.pl061\" (8 lines))"},
        {"past", {}, "gpio:gpiochip0:data=0,clock=8,dds-enable=1,dds-transfer=2,pll-enable=4", 1,
         "line 8 (clock) is past the last line of gpiochip0, which has 8"},
        {"twice", {}, "gpio:9030000.pl061:data=0,clock=5,dds-enable=0,dds-transfer=2,pll-enable=4", 1,
         "line 0 is named for both data and dds-enable"},
        {"typo", {}, "gpio:gpiochip0:data=0,clok=5,dds-enable=1,dds-transfer=2,pll-enable=4", 2, "'clok=5' is not NAME=OFFSET"},
        {"access", {"GUEST_USER=tester"}, map, 1, "cannot open /dev/gpiochip0: Permission denied (On Raspberry Pi OS add"},
        {"held", {"GUEST_HOLD=0"}, map, 1, "line 0 (data) of gpiochip0 is held by \"tirelku\""},
    };
    for (const Case& c : cases) {
        const GuestResult g = run_guest(c.name, "tirelku", "f700\nq\n", c.env, {"--port", c.port});
        EXPECT_EQ(g.rc, c.status) << c.name << ": " << g.err;
        EXPECT_EQ(g.out, "") << c.name;
        EXPECT_NE(g.err.find(c.says), std::string::npos) << c.name << ": " << g.err;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1) << c.name << ": " << g.err;
        if (std::string(c.name) != "held") {  // the holder's own changes are in that trace
            EXPECT_TRUE(g.changes.empty()) << c.name;
        }
    }
    // A member of group gpio may use the chip.
    const GuestResult ok = run_guest("gpio-group", "tirelku", "f700\nq\n", {"GUEST_USER=gpiouser"}, {"--port", map});
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_FALSE(ok.changes.empty());
}

// SIGTERM in a hop test: 143, the lines end idle after a whole frame or
// transfer pulse (clock, enables and transfer low), and they are released:
// the program can take them again at once.
TEST(GpioGuest, SigtermDuringTheHopTest)
{
    const GuestResult g =
        run_guest("sigterm", "tirelku", "h1\n", {"GUEST_KILL_MS=1500", "GUEST_RERUN=1"}, {"--port", map});
    EXPECT_EQ(g.rerun, "0\n") << "the lines were not released";
    expect_sigterm_leaves_the_lines_idle(g, lines);
}

// The GPIO chip removed while the program waits, at the console's prompt or
// with no console at all: the network set that finds it is answered as a
// failure, never as done, and the run ends with the one line and status 1.
TEST(GpioGuest, ChipRemovedWhileIdleFailsTheNextNetworkSet)
{
    for (bool console : {true, false}) {
        std::vector<std::string> env{"GUEST_PULL_MS=2000", "GUEST_NET=f\\nF 700100000\\n"};
        if (!console)
            env.push_back("GUEST_NO_CONSOLE=1");
        const GuestResult g = run_guest(console ? "pull-idle" : "pull-service", "tirelku", "f700\n", env,
                                        {"--port", map, "--rigctl", "4532"});
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.net, "700000000\nRPRT -6\n") << console;
        EXPECT_EQ(g.rc, 1) << console << g.err;
        EXPECT_EQ(g.err.rfind("tirelku: rigctl listening on 127.0.0.1:4532\n\ntirelku: setting the lines of gpiochip0 failed", 0), 0u)
            << console << g.err;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 3) << g.err;
    }
}

// The Raspberry Pi 3's own GPIO driver (pinctrl-bcm2835 on QEMU's raspi3b),
// the path every Pi user takes: the default --port gpio finds the chip by its
// label and takes the default lines, and every line change equals the
// simulator's writes, both programs.
TEST(PiGuest, DefaultPortEveryLineChangeIsTheSimulators)
{
    expect_every_change_is_the_simulators("pi-every", {pi}, "gpio", pi_lines);
}

// What goes wrong on the Pi: one line, the status, and no line touched. No
// access reads the same by the default port, by label and by name.
TEST(PiGuest, FailuresAreOneLineAndChangeNoLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string port;
        const char* says;
    };
    const char* no_access = "cannot open /dev/gpiochip0: Permission denied (On Raspberry Pi OS add yourself to group gpio";
    const Case cases[] = {
        {"pi-access", {pi, "GUEST_USER=tester"}, "gpio", no_access},
        {"pi-access-label", {pi, "GUEST_USER=tester"}, "gpio:pinctrl-bcm2835", no_access},
        {"pi-access-name", {pi, "GUEST_USER=tester"}, "gpio:gpiochip0", no_access},
        {"pi-held", {pi, "GUEST_HOLD=17"}, "gpio", "line 17 (data) of gpiochip0 is held by \"tirelku\""},
        {"pi-expander", {pi}, "gpio:gpiochip1", "line 17 (data) is past the last line of gpiochip1, which has 8"},
    };
    for (const Case& c : cases) {
        const GuestResult g = run_guest(c.name, "tirelku", "f700\nq\n", c.env, {"--port", c.port});
        ASSERT_TRUE(g.ok) << c.name;
        EXPECT_EQ(g.rc, 1) << c.name << ": " << g.err;
        EXPECT_EQ(g.out, "") << c.name;
        EXPECT_NE(g.err.find(c.says), std::string::npos) << c.name << ": " << g.err;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1) << c.name << ": " << g.err;
        for (const Change& ch : g.changes)  // the holder's own lines are not the program's
            EXPECT_TRUE(std::find(pi_lines.begin(), pi_lines.end(), ch.line) == pi_lines.end() ||
                        std::string(c.name) == "pi-held")
                << c.name << ": line " << ch.line;
    }
    const GuestResult ok = run_guest("pi-group", "tirelku", "f700\nq\n", {pi, "GUEST_USER=gpiouser"}, {"--port", "gpio"});
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_FALSE(ok.changes.empty());
    // Plain tirelku on a Pi, where there is no parallel port: told of --port gpio.
    const GuestResult plain = run_guest("pi-plain", "tirelku", "f700\nq\n", {pi}, {});
    EXPECT_EQ(plain.rc, 1) << plain.err;
    EXPECT_NE(plain.err.find("cannot get the parallel port"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("This computer has GPIO chips: --port gpio drives the boards from them"), std::string::npos)
        << plain.err;
    EXPECT_TRUE(plain.changes.empty());
}

// SIGTERM in the hop test on the Pi: 143, the clock and enables low after
// the last whole re-tune, and the lines given back (a second run takes them).
TEST(PiGuest, SigtermDuringTheHopTest)
{
    const GuestResult g =
        run_guest("pi-sigterm", "tirelku", "h1\n", {pi, "GUEST_KILL_MS=1500", "GUEST_RERUN=1"}, {"--port", "gpio"});
    expect_sigterm_leaves_the_lines_idle(g, pi_lines);
    EXPECT_EQ(g.rerun, "0\n") << "the lines were not released";
}

// The Raspberry Pi 4 (QEMU's raspi4b, from QEMU 9.0: Debian 13 has it,
// Debian 12's 7.2 has not) with Debian's arm64 kernel and its Pi 4 device
// tree: pinctrl-bcm2711 found by its label by the default --port gpio, every
// line change the simulator's, both programs; no access by default and by the
// label form; SIGTERM in the hop test.
const std::string pi4 = "GUEST_MACHINE=raspi4b";

bool qemu_has_raspi4b()
{
    return test::run_program("/usr/bin/qemu-system-aarch64", {"-M", "help"}, "").out.find("raspi4b") !=
           std::string::npos;
}

TEST(Pi4Guest, DefaultPortEveryLineChangeIsTheSimulators)
{
    if (!qemu_has_raspi4b())
        GTEST_SKIP() << "this QEMU has no raspi4b machine (it came with QEMU 9.0; Debian 12 has 7.2)";
    expect_every_change_is_the_simulators("pi4-every", {pi4}, "gpio", pi_lines);
}

TEST(Pi4Guest, NoAccessTheLabelFormAndSigterm)
{
    if (!qemu_has_raspi4b())
        GTEST_SKIP() << "this QEMU has no raspi4b machine (it came with QEMU 9.0; Debian 12 has 7.2)";
    const char* no_access = "cannot open /dev/gpiochip0: Permission denied (On Raspberry Pi OS add yourself to group gpio";
    for (const char* port : {"gpio", "gpio:pinctrl-bcm2711"}) {
        const GuestResult g = run_guest("pi4-access", "tirelku", "f700\nq\n", {pi4, "GUEST_USER=tester"}, {"--port", port});
        ASSERT_TRUE(g.ok) << port;
        EXPECT_EQ(g.rc, 1) << port << ": " << g.err;
        EXPECT_NE(g.err.find(no_access), std::string::npos) << port << ": " << g.err;
        EXPECT_TRUE(g.changes.empty()) << port;
    }
    const GuestResult label = run_guest("pi4-label", "tirelku", "f700\nq\n", {pi4}, {"--port", "gpio:pinctrl-bcm2711"});
    EXPECT_EQ(label.rc, 0) << label.err;
    EXPECT_FALSE(label.changes.empty());
    const GuestResult g =
        run_guest("pi4-sigterm", "tirelku", "h1\n", {pi4, "GUEST_KILL_MS=1500", "GUEST_RERUN=1"}, {"--port", "gpio"});
    expect_sigterm_leaves_the_lines_idle(g, pi_lines);
    EXPECT_EQ(g.rerun, "0\n") << "the lines were not released";
}

// 32-bit: the armhf programs (32-bit Raspberry Pi OS) on QEMU's Raspberry Pi 2
// (raspi2b) with Debian's armhf kernel and its Pi 2 device tree, whose own
// pinctrl-bcm2835 drives the BCM2836's GPIO block: the default --port gpio
// of both programs against the simulator's writes; SIGTERM in the hop test.
TEST(ArmhfGuest, DefaultPortOnThePi2AndSigterm)
{
    expect_every_change_is_the_simulators("armhf-every", {on_armhf}, "gpio", pi_lines);
    expect_sigterm_leaves_the_lines_idle(
        run_guest("armhf-sigterm", "tirelku", "h1\n", {on_armhf, "GUEST_KILL_MS=1500"}, {"--port", "gpio"}), pi_lines);
}

}  // namespace
}  // namespace tirelk
