// The real programs on an FTDI adapter as the kernel sees one: Debian's own
// kernel in an x86 QEMU guest, the USB gadget stack (dummy_hcd, FunctionFS)
// hosting the project's stand-in FT232R/FT232H, and libftdi, libusb, usbfs
// and usbcore as on a laptop. The bytes the chip receives must be the
// simulator's port writes for the same script, in bit-bang mode set before
// the first of them, one USB transfer per re-tune; every failure is its one
// line and status with no byte sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

const std::string guest_run = TIRELK_FTDI_GUEST_RUN;
const std::string cache = TIRELK_GUEST_CACHE_USB;

struct Transfer {
    int mode;
    std::vector<int> bytes;
};

struct GuestResult : test::GuestRun {
    std::string tty;
    std::string net;                     // a client's replies (GUEST_NET)
    std::vector<std::string> requests;  // "TT RR VVVV IIII"
    std::vector<Transfer> transfers;
    size_t bytes_before_bitmode = 0;     // bulk bytes before SET_BITMODE mode 1
    long bitmode_at = -1;                // index of that request among the chip's log lines
    long first_bulk_at = -1;
};

GuestResult run_guest(const std::string& name, const std::string& program, const std::string& script,
                      const std::vector<std::string>& env, const std::vector<std::string>& args)
{
    GuestResult r;
    static_cast<test::GuestRun&>(r) =
        test::run_guest_harness(guest_run, cache, "ftdi-" + name, env, {program, FTDI_CHIP}, script, args);
    const std::string& out = r.dir;
    if (r.ok) {
        r.tty = test::read_file(out + "/tty");
        r.net = test::read_file(out + "/net");
        std::istringstream log(test::read_file(out + "/chip.log"));
        std::string line;
        for (long at = 0; std::getline(log, line); ++at) {
            std::istringstream f(line);
            std::string kind;
            f >> kind;
            if (kind == "ctrl") {
                std::string tt, rr, vv, ii;
                f >> tt >> rr >> vv >> ii;
                r.requests.push_back(tt + " " + rr + " " + vv + " " + ii);
                if (rr == "0b" && vv.substr(0, 2) == "01" && r.bitmode_at < 0)
                    r.bitmode_at = at;
            } else if (kind == "bulk") {
                Transfer t;
                int n = 0;
                f >> t.mode >> n;
                std::string hh;
                while (f >> hh)
                    t.bytes.push_back(std::stoi(hh, nullptr, 16));
                if (r.first_bulk_at < 0)
                    r.first_bulk_at = at;
                if (r.bitmode_at < 0)
                    r.bytes_before_bitmode += t.bytes.size();
                r.transfers.push_back(t);
            }
        }
    }
    std::filesystem::remove_all(out);
    return r;
}

std::vector<int> received(const GuestResult& g)
{
    std::vector<int> all;
    for (const Transfer& t : g.transfers)
        all.insert(all.end(), t.bytes.begin(), t.bytes.end());
    return all;
}

struct Sim {
    std::string out;
    std::vector<int> writes;
    int retunes = 0;  // re-tunes that sent something: each ends with one DDS transfer pulse
};

Sim run_sim(const std::string& program, const std::string& script)
{
    const std::string trace = test::temp_path("ftdi-sim-trace");
    const test::Outcome o = test::run_program(program, {"--trace", trace}, script);
    Sim s{o.out, {}, 0};
    int prev = 0;
    for (const test::Access& a : test::read_trace(trace)) {
        if (a.op != 'w')
            continue;
        s.writes.push_back(a.value);
        if ((prev & 0x08) && !(a.value & 0x08))
            ++s.retunes;
        prev = a.value;
    }
    std::remove(trace.c_str());
    return s;
}

// Every command, the hop test ended by the next line, on both boards and
// both chips: the bytes received are the simulator's writes, bit-bang mode
// 1 with mask 0x2F comes before the first byte, the rate's request follows
// FTDI's divisor rule, and each re-tune is one transfer.
TEST(FtdiGuest, TheChipReceivesTheSimulatorsWrites)
{
    struct Case {
        const char* name;
        std::string real, sim;
        const char* chip;
        std::string script;
    };
    const std::string u_script = "f700\no0.5\nf700.04\nr107\nc48\nx10.7\ni50\nh1\nf650\n?\nq\n";
    const std::string v_script = "f50\no0.25\nf50.04\nr45\nc0\nx10.7\nh1\nf60\n?\nq\n";
    const Case cases[] = {
        {"U-232R", TIRELKU, TIRELKU_SIM, "r", u_script}, {"U-232H", TIRELKU, TIRELKU_SIM, "h", u_script},
        {"V-232R", TIRELKV, TIRELKV_SIM, "r", v_script}, {"V-232H", TIRELKV, TIRELKV_SIM, "h", v_script},
    };
    for (const Case& c : cases) {
        const Sim sim = run_sim(c.sim, c.script);
        const GuestResult g = run_guest(c.name, c.real, c.script, {std::string("GUEST_CHIP=") + c.chip}, {"--port", "ftdi"});
        EXPECT_EQ(g.rc, 0) << c.name << ": " << g.err;
        EXPECT_EQ(g.out, sim.out) << c.name;
        EXPECT_EQ(received(g), sim.writes) << c.name;
        ASSERT_GE(g.bitmode_at, 0) << c.name << ": no SET_BITMODE";
        EXPECT_LT(g.bitmode_at, g.first_bulk_at) << c.name;
        EXPECT_NE(std::find(g.requests.begin(), g.requests.end(), "40 0b 012f 0001"), g.requests.end()) << c.name;
        for (const Transfer& t : g.transfers)
            EXPECT_EQ(t.mode, 1) << c.name << ": a byte outside bit-bang mode";
        EXPECT_EQ(static_cast<int>(g.transfers.size()), sim.retunes) << c.name << ": one transfer per re-tune";
        if (std::string(c.chip) == "r") {
            // FT232R: divisor 3 MHz / (62500 x 4, libftdi's bit-bang rule) = 12.
            EXPECT_NE(std::find(g.requests.begin(), g.requests.end(), "40 03 000c 0000"), g.requests.end());
        }
    }
}

// A line map puts the driven lines on other pins: the direction mask says
// which, and every byte the chip receives is the simulator's write with its
// bits moved there.
TEST(FtdiGuest, ALineMapMovesTheLines)
{
    const std::string script = "f700\nr107\nf700.04\nq\n";
    const Sim sim = run_sim(TIRELKU_SIM, script);
    const GuestResult g = run_guest("map", TIRELKU, script, {},
                                    {"--port", "ftdi:data=7,clock=6,dds-enable=4,dds-transfer=1,pll-enable=0"});
    EXPECT_EQ(g.rc, 0) << g.err;
    EXPECT_EQ(g.out, sim.out);
    // D0, D1, D4, D6 and D7 out: 0xd3.
    EXPECT_NE(std::find(g.requests.begin(), g.requests.end(), "40 0b 01d3 0001"), g.requests.end());
    std::vector<int> want;
    for (const int w : sim.writes)
        want.push_back((w & 0x01) << 7 | (w & 0x02) << 5 | (w & 0x04) << 2 | (w & 0x08) >> 2 | (w & 0x20) >> 5);
    EXPECT_EQ(received(g), want);
}

// ftdi_sio bound to the adapter first: libftdi detaches it, the boards are
// driven, and the serial driver is not attached again (it would reprogram the
// chip and move the lines): /dev/ttyUSB0 is gone until the adapter is
// plugged in again.
TEST(FtdiGuest, SerialDriverBoundFirst)
{
    const GuestResult g = run_guest("sio", TIRELKU, "f700\nq\n", {"GUEST_SIO=1"}, {"--port", "ftdi"});
    EXPECT_EQ(g.rc, 0) << g.err;
    EXPECT_EQ(g.tty, "before ttyUSB0\nafter none\n");
    EXPECT_FALSE(received(g).empty());
}

// What goes wrong: one line, status 1, not one byte sent.
TEST(FtdiGuest, FailuresAreOneLineAndSendNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string port;
        const char* says;
    };
    const Case cases[] = {
        {"none", {"GUEST_CHIP=none"}, "ftdi", "no FT232R (0403:6001) or FT232H (0403:6014) adapter (libusb sees no device of FTDI's vendor id 0403"},
        {"two", {"GUEST_CHIP=two"}, "ftdi", "2 FTDI adapters are attached (serial TIRELK0"},
        {"nomatch", {}, "ftdi:s:0x0403:0x6001:NOPE", "no FTDI adapter matches s:0x0403:0x6001:NOPE"},
        {"access", {"GUEST_USER=tester"}, "ftdi", "(The adapters belong to group plugdev"},
        {"stall", {"GUEST_STALL=1"}, "ftdi", "the FTDI adapter refuses bit-bang mode"},
    };
    for (const Case& c : cases) {
        const GuestResult g = run_guest(c.name, TIRELKU, "f700\nq\n", c.env, {"--port", c.port});
        EXPECT_EQ(g.rc, 1) << c.name << ": " << g.err;
        EXPECT_EQ(g.out, "") << c.name;
        EXPECT_NE(g.err.find(c.says), std::string::npos) << c.name << ": " << g.err;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1) << c.name << ": " << g.err;
        EXPECT_TRUE(received(g).empty()) << c.name;
        if (std::string(c.name) == "two") {  // both listed, with bus and address
            EXPECT_NE(g.err.find("serial TIRELK01 at 1/2"), std::string::npos) << g.err;
            EXPECT_NE(g.err.find("serial TIRELK02 at 2/2"), std::string::npos) << g.err;
        }
    }
    // With the node in group plugdev (the package's udev rule), a member may use it.
    const GuestResult ok =
        run_guest("plugdev", TIRELKU, "f700\nq\n", {"GUEST_USER=plugdevuser", "GUEST_PLUGDEV=1"}, {"--port", "ftdi"});
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_FALSE(received(ok).empty());
    // A DESC that does not parse: status 2, before any adapter is looked at.
    const test::Outcome bad = test::run_program(TIRELKU, {"--port", "ftdi:x:1"}, "f700\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("tirelku: bad --port value 'ftdi:x:1': ", 0), 0u) << bad.err;
}

// A cable pulled during the hop test: one line, status 1; SIGTERM: 143. What
// arrived is whole re-tunes, the lines idle after the last.
TEST(FtdiGuest, CablePulledAndSigtermDuringTheHopTest)
{
    const GuestResult pulled = run_guest("pull", TIRELKU, "h1\n", {"GUEST_PULL_MS=1500"}, {"--port", "ftdi"});
    EXPECT_EQ(pulled.rc, 1) << pulled.err;
    EXPECT_NE(pulled.err.find("writing to the FTDI adapter failed"), std::string::npos) << pulled.err;
    EXPECT_EQ(std::count(pulled.err.begin(), pulled.err.end(), '\n'), 2) << pulled.err;  // "\n" + the line
    const GuestResult term = run_guest("term", TIRELKU, "h1\n", {"GUEST_KILL_MS=1500"}, {"--port", "ftdi"});
    EXPECT_EQ(term.rc, 143) << term.err;
    for (const GuestResult* g : {&pulled, &term}) {
        const std::vector<int> got = received(*g);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back() & 0x2E, 0);  // clock, enables and transfer low
        for (const Transfer& t : g->transfers)
            EXPECT_TRUE(t.bytes.size() == 68 || t.bytes.size() == 170) << t.bytes.size();
    }
}

// A cable pulled while the program waits, at the console's prompt or with no
// console at all: the network set that finds it is answered as a failure,
// never as done, and the run ends with the one line and status 1.
TEST(FtdiGuest, CablePulledWhileIdleFailsTheNextNetworkSet)
{
    for (bool console : {true, false}) {
        std::vector<std::string> env{"GUEST_PULL_MS=1500", "GUEST_NET=f\\nF 700100000\\n"};
        if (!console)
            env.push_back("GUEST_NO_CONSOLE=1");
        const GuestResult g = run_guest(console ? "pull-idle" : "pull-service", TIRELKU, "f700\n", env,
                                        {"--port", "ftdi", "--rigctl", "4532"});
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.net, "700000000\nRPRT -6\n") << console;
        EXPECT_EQ(g.rc, 1) << console << g.err;
        EXPECT_EQ(g.err.rfind("tirelku: rigctl listening on 127.0.0.1:4532\n\ntirelku: writing to the FTDI adapter failed", 0),
                  0u)
            << console << g.err;
        EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 3) << g.err;
        // The console's line reached the boards whole; nothing after it did.
        ASSERT_EQ(g.transfers.size(), 1u) << console;
        EXPECT_EQ(g.transfers[0].bytes.size(), 170u);
    }
}

}  // namespace
}  // namespace tirelk
