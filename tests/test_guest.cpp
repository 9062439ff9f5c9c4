// The real programs in a QEMU guest that boots Debian's own kernel with
// parport_pc and ppdev over an emulated ISA parallel port: every access the
// program makes to the data register, as QEMU's trace shows it, against the
// simulator's trace of the same script; the failure paths with their
// messages; two ports and --port; a signal during the hop test.
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

const std::string guest_run = TIRELK_GUEST_RUN;
const std::string cache = TIRELK_GUEST_CACHE;

struct Access {
    char op;
    int value;
    std::string port;
};

struct GuestResult : test::GuestRun {
    std::string net;  // what the guest's network client got back
    std::vector<Access> accesses;
};

std::string write_script(const std::string& name, const std::string& text)
{
    const std::string path = test::temp_path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One guest run; env is the case ("GUEST_MODULES=none" ...).
GuestResult run_guest(const std::string& name, const std::string& program, const std::string& script,
                      const std::vector<std::string>& env, const std::vector<std::string>& args = {})
{
    GuestResult r;
    static_cast<test::GuestRun&>(r) =
        test::run_guest_harness(guest_run, cache, name, env, {program}, script, args);
    const std::string& out = r.dir;
    if (r.ok) {
        r.net = test::read_file(out + "/net");
        std::istringstream in(test::read_file(out + "/accesses"));
        std::string op, value, port;
        while (in >> op >> value >> port)
            r.accesses.push_back({op[0], std::stoi(value, nullptr, 16), port});
    }
    std::filesystem::remove_all(out);
    return r;
}

struct SimRun {
    std::string out;
    std::vector<test::Access> trace;
};

SimRun run_sim(const std::string& program, const std::string& script, const std::string& port_init)
{
    const std::string trace = test::temp_path("guest-sim-trace");
    const test::Outcome o = test::run_program(program, {"--port-init", port_init, "--trace", trace}, script);
    SimRun r{o.out, test::read_trace(trace)};
    std::remove(trace.c_str());
    return r;
}

std::vector<test::Access> plain(const std::vector<Access>& a)
{
    std::vector<test::Access> out;
    for (const Access& x : a)
        out.push_back({x.op, static_cast<uint8_t>(x.value)});
    return out;
}

size_t writes_on(const std::vector<Access>& a, const std::string& port)
{
    return static_cast<size_t>(std::count_if(a.begin(), a.end(), [&](const Access& x) { return x.op == 'w' && x.port == port; }));
}

struct Variant {
    const char* name;
    std::string real, sim;
    std::string script;  // every command of the variant; h ended by the next line
};

const Variant variants[] = {
    {"U", TIRELKU, TIRELKU_SIM, "f700\no0.5\nr100\nc48\nx10.7\ni50\n?\nh1\nf650\n650.1\nq\n"},
    {"V", TIRELKV, TIRELKV_SIM, "f700\no0.5\nr40\nc0\nx10.7\n?\nh1\nf650\n650.1\nq\n"},
};

void PrintTo(const Variant& v, std::ostream* os) { *os << "variant " << v.name; }

class Guest : public testing::TestWithParam<Variant> {};

INSTANTIATE_TEST_SUITE_P(Variants, Guest, testing::ValuesIn(variants),
                         [](const testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// Through ppdev, as root and as a member of lp: the same accesses as the
// simulator from the level the kernel's probe leaves (0x04), the same
// console text. Not in lp: the permission message.
TEST_P(Guest, PpdevAccessesEqualTheSimulators)
{
    const Variant& v = GetParam();
    const SimRun sim = run_sim(v.sim, v.script, "04");
    for (const char* user : {"root", "lpuser"}) {
        const GuestResult g = run_guest(std::string("ppdev-") + v.name + user, v.real, v.script,
                                        {std::string("GUEST_USER=") + user});
        EXPECT_EQ(g.rc, 0) << user << g.err;
        EXPECT_EQ(g.out, sim.out) << user;
        EXPECT_EQ(g.err, "") << user;
        EXPECT_EQ(plain(g.accesses), sim.trace) << user;
        EXPECT_GT(g.accesses.size(), 700u) << user;
        RecordProperty(std::string("accesses_") + user, static_cast<int>(g.accesses.size()));
    }
    // --board on the real port: the model fed by the bytes actually written
    // reports as it does behind the simulated port.
    const test::Outcome board_sim = test::run_program(v.sim, {"--port-init", "04", "--board"}, v.script);
    const GuestResult board = run_guest(std::string("board-") + v.name, v.real, v.script, {}, {"--board"});
    EXPECT_EQ(board.rc, 0) << board.err;
    EXPECT_EQ(board.err, board_sim.err);
    EXPECT_EQ(plain(board.accesses), sim.trace);
    const GuestResult no_lp = run_guest(std::string("nolp-") + v.name, v.real, v.script, {"GUEST_USER=tester"});
    EXPECT_EQ(no_lp.rc, 1);
    EXPECT_EQ(no_lp.out, "");
    EXPECT_NE(no_lp.err.find("cannot open /dev/parport0: Permission denied"), std::string::npos) << no_lp.err;
    EXPECT_NE(no_lp.err.find("usermod -aG lp"), std::string::npos) << no_lp.err;
    EXPECT_TRUE(no_lp.accesses.empty());
}

// No parport driver: direct I/O as root gives the same accesses as the
// simulator from the level the firmware leaves (0xaa); as an ordinary user a
// clear message.
TEST_P(Guest, DirectIoAccessesEqualTheSimulators)
{
    const Variant& v = GetParam();
    const SimRun sim = run_sim(v.sim, v.script, "aa");
    const GuestResult g = run_guest(std::string("direct-") + v.name, v.real, v.script, {"GUEST_MODULES=none"});
    EXPECT_EQ(g.rc, 0) << g.err;
    EXPECT_EQ(g.out, sim.out);
    EXPECT_EQ(plain(g.accesses), sim.trace);
    RecordProperty("accesses", static_cast<int>(g.accesses.size()));
    const GuestResult user = run_guest(std::string("direct-user-") + v.name, v.real, v.script,
                                       {"GUEST_MODULES=none", "GUEST_USER=tester"});
    EXPECT_EQ(user.rc, 1);
    EXPECT_EQ(user.out, "");
    EXPECT_NE(user.err.find("ioperm(0x278) failed: Operation not permitted"), std::string::npos) << user.err;
    EXPECT_TRUE(user.accesses.empty());
}

// The printer driver holds the port: the busy message, no write.
TEST_P(Guest, PortHeldByLpIsReportedBusy)
{
    const Variant& v = GetParam();
    const GuestResult g = run_guest(std::string("lp-") + v.name, v.real, v.script, {"GUEST_MODULES=lp"});
    EXPECT_EQ(g.rc, 1);
    EXPECT_EQ(g.out, "");
    EXPECT_NE(g.err.find("cannot claim /dev/parport0"), std::string::npos) << g.err;
    EXPECT_NE(g.err.find("the printer driver lp holds it"), std::string::npos) << g.err;
    EXPECT_EQ(writes_on(g.accesses, "278"), 0u);
}

// Two ports, the kernel's parport0 at 0x378 and parport1 at 0x278: the
// built-in address by default, the other one by --port address or device.
TEST_P(Guest, TwoPortsAndPortOption)
{
    const Variant& v = GetParam();
    const std::string script = "f700\nq\n";
    const GuestResult dflt = run_guest(std::string("two-") + v.name, v.real, script, {"GUEST_PORTS=378 278"});
    EXPECT_EQ(dflt.rc, 0) << dflt.err;
    EXPECT_GT(writes_on(dflt.accesses, "278"), 100u);
    EXPECT_EQ(writes_on(dflt.accesses, "378"), 0u);
    for (const std::string& port : {std::string("0x378"), std::string("/dev/parport0")}) {
        const GuestResult g =
            run_guest(std::string("two-opt-") + v.name, v.real, script, {"GUEST_PORTS=378 278"}, {"--port", port});
        EXPECT_EQ(g.rc, 0) << port << g.err;
        EXPECT_GT(writes_on(g.accesses, "378"), 100u) << port;
        EXPECT_EQ(writes_on(g.accesses, "278"), 0u) << port;
        EXPECT_EQ(g.out, run_sim(v.sim, script, "04").out) << port;
    }
}

// --port naming nothing usable: one line, exit 1, nothing on standard output
// (the banner comes after the port), the port untouched.
TEST_P(Guest, PortOptionNamingNoPort)
{
    const Variant& v = GetParam();
    for (const std::string& port : {std::string("0x3bc"), std::string("/dev/parport7")}) {
        const GuestResult g =
            run_guest(std::string("noport-") + v.name, v.real, "f700\nq\n", {"GUEST_USER=lpuser"}, {"--port", port});
        EXPECT_EQ(g.rc, 1) << port;
        EXPECT_EQ(g.out, "") << port;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1) << port << ": " << g.err;
        EXPECT_NE(g.err.find(port), std::string::npos) << g.err;
        EXPECT_TRUE(g.accesses.empty()) << port;
    }
}

// The real program tuned over the network inside the guest (busybox nc as
// the client): the same accesses as the console's f700 on the simulator.
TEST_P(Guest, RigctlSetOnTheRealPort)
{
    const Variant& v = GetParam();
    const SimRun sim = run_sim(v.sim, "f700\n", "04");
    const std::string lines = write_script("guest-net-lines", "F 700000000\nf\nq\n");
    const GuestResult g = run_guest(std::string("rigctl-") + v.name, v.real, "",
                                    {"GUEST_KILL_MS=1000", "GUEST_NET=" + lines}, {"--rigctl", "4532"});
    std::remove(lines.c_str());
    EXPECT_EQ(g.rc, 143) << g.err;
    EXPECT_EQ(g.net, "RPRT 0\n700000000\nRPRT 0\n");
    EXPECT_EQ(g.err, std::string(v.real.substr(v.real.rfind('/') + 1)) + ": rigctl listening on 127.0.0.1:4532\n");
    EXPECT_EQ(plain(g.accesses), sim.trace);
}

// SIGTERM while the hop test runs: status 143, and the last access ends a
// whole frame or the transfer pulse, with the driven lines idle.
TEST_P(Guest, SigtermDuringTheHopTest)
{
    const Variant& v = GetParam();
    const GuestResult g = run_guest(std::string("sigterm-") + v.name, v.real, "h1\n", {"GUEST_KILL_MS=1500"});
    EXPECT_EQ(g.rc, 143) << g.err;
    // The probe leaves the DDS enable line high (0x04), so the DDS shift
    // register also sees the PLL frames; the PLL frames themselves must be
    // whole.
    const std::vector<test::Frame> frames = test::decode(plain(g.accesses), 0x04);
    ASSERT_GT(frames.size(), 10u);
    EXPECT_EQ(frames.back().kind, test::Frame::transfer);
    const std::vector<int> lengths = v.name[0] == 'U' ? std::vector<int>{8, 16, 24} : std::vector<int>{8, 15, 16};
    for (const test::Frame& f : frames) {
        if (f.kind == test::Frame::pll) {
            EXPECT_NE(std::find(lengths.begin(), lengths.end(), f.bits), lengths.end()) << to_string(f);
        }
    }
    ASSERT_FALSE(g.accesses.empty());
    EXPECT_EQ(g.accesses.back().op, 'w');
    EXPECT_EQ(g.accesses.back().value, 0x04);  // the lines as the program found them
    RecordProperty("accesses", static_cast<int>(g.accesses.size()));
}

}  // namespace
}  // namespace tirelk
