// The hardware backends against a stand-in kernel: the parport lookup over a
// fake proc tree, the system calls of the ppdev and direct-I/O paths, and
// every message a failure gives. No test touches a real port.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/driver.h"
#include "port/parallel.h"
#ifdef TIRELK_HAVE_FTDI
#include "port/ftdi.h"
#endif
#include "port/parport_lookup.h"
#include "net/endpoint.h"
#include "net/protocols.h"
#include "run_program.h"
#include "tcp_peer.h"

namespace tirelk {
namespace {

namespace fs = std::filesystem;

class FakeProc {
public:
    FakeProc() : dir(test::temp_path("proc-" + std::to_string(++n))) { fs::create_directories(dir); }
    ~FakeProc() { fs::remove_all(dir); }
    void add(const std::string& name, const std::string& base_addr)
    {
        fs::create_directories(dir + "/" + name);
        std::ofstream(dir + "/" + name + "/base-addr") << base_addr;
    }
    void add_without_base(const std::string& name) { fs::create_directories(dir + "/" + name); }
    std::string dir;

private:
    static inline int n = 0;
};

TEST(ParportLookup, FindsTheDeviceNodeByDecimalBaseAddress)
{
    FakeProc proc;
    proc.add("parport0", "888\t1912\n");
    proc.add("parport1", "632\t1656\n");
    proc.add("parport2", "0\t0\n");  // a USB adapter
    proc.add_without_base("parport10");
    proc.add("default", "");  // not a port: the defaults directory
    std::string why;
    EXPECT_EQ(find_parport_device(proc.dir, "/dev", 0x278, why), "/dev/parport1");
    EXPECT_EQ(find_parport_device(proc.dir, "/dev", 0x378, why), "/dev/parport0");
    EXPECT_EQ(find_parport_device(proc.dir, "/dev", 0xd010, why), "");
    EXPECT_EQ(why, "no parallel port of the kernel is at 0xd010 (found: parport0 at 0x378 parport1 at 0x278 "
                   "parport2 at 0x0 parport10 with an unreadable base-addr)");
}

TEST(ParportLookup, NoPortsAtAll)
{
    std::string why;
    EXPECT_EQ(find_parport_device("/nonexistent/parport", "/dev", 0x278, why), "");
    EXPECT_NE(why.find("lists no parallel port"), std::string::npos);
    FakeProc empty;
    EXPECT_TRUE(list_parports(empty.dir).empty());
}

// Records every call; each can be made to fail with an errno.
struct FakeSys : Sys {
    std::vector<std::string> calls;
    std::map<std::string, int> fail;  // call name -> errno
    unsigned char latch = 0x5a;

    bool failing(const std::string& name)
    {
        calls.push_back(name);
        const auto it = fail.find(name);
        if (it == fail.end())
            return false;
        errno = it->second;
        return true;
    }
    int open(const char* path, int flags) override
    {
        return failing(std::string("open ") + path + ((flags & O_RDWR) ? " rw" : " ro")) ? -1 : 7;
    }
    int close(int fd) override
    {
        calls.push_back("close " + std::to_string(fd));
        return 0;
    }
    int ioctl(int, unsigned long request, void* arg) override
    {
        auto* b = static_cast<unsigned char*>(arg);
        switch (request) {
        case PPEXCL:
            return failing("PPEXCL") ? -1 : 0;
        case PPCLAIM:
            return failing("PPCLAIM") ? -1 : 0;
        case PPRELEASE:
            return failing("PPRELEASE") ? -1 : 0;
        case PPRDATA:
            if (failing("PPRDATA"))
                return -1;
            *b = latch;
            return 0;
        case PPWDATA: {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02x", *b);
            if (failing(std::string("PPWDATA") + hex))
                return -1;
            latch = *b;
            return 0;
        }
        }
        calls.push_back("unknown ioctl");
        return -1;
    }
    int ioperm(unsigned long from, unsigned long num, int on) override
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "ioperm %lx %lu %d", from, num, on);
        return failing(buf) ? -1 : 0;
    }
    unsigned char inb(unsigned short port) override
    {
        calls.push_back("inb " + std::to_string(port));
        return latch;
    }
    void outb(unsigned char value, unsigned short port) override
    {
        calls.push_back("outb " + std::to_string(value) + " " + std::to_string(port));
        latch = value;
    }
};

struct HwFixture : testing::Test {
    FakeProc proc;
    FakeSys sys;
    HwConfig cfg;
    std::string error;
    // The port as the program's built-in default opens it, with the
    // operator's message on failure.
    std::unique_ptr<Port> open(Sys& with)
    {
        PortFailure failure;
        auto port = open_hw_port(with, cfg, failure);
        error = port ? "" : failure_message(parallel_backend, "tirelku", "", failure);
        return port;
    }

    void SetUp() override
    {
        cfg.proc_dir = proc.dir;
    }
};

TEST_F(HwFixture, PpdevClaimsExclusivelyAndMakesOneIoctlPerAccess)
{
    proc.add("parport0", "632\t1656\n");
    {
        auto port = open(sys);
        ASSERT_TRUE(port) << error;
        EXPECT_EQ(port->read(), 0x5a);
        port->write(0x20);
        port->write(0x22);
        EXPECT_EQ(port->read(), 0x22);
        EXPECT_EQ(port->lost(), "");
    }
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"open /dev/parport0 rw", "PPEXCL", "PPCLAIM", "PPRDATA",
                                                   "PPWDATA 20", "PPWDATA 22", "PPRDATA", "PPRELEASE", "close 7"}));
}

TEST_F(HwFixture, DirectIoWhenTheKernelHasNoParportThere)
{
    proc.add("parport0", "888\t1912\n");
    auto port = open(sys);
    ASSERT_TRUE(port) << error;
    port->write(0x05);
    EXPECT_EQ(port->read(), 0x05);
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"ioperm 278 1 1", "outb 5 632", "inb 632"}));
}

struct FailureCase {
    const char* name;
    bool kernel_port;       // the kernel has a parport at 0x278
    const char* failing;    // the call that fails
    int err;
    std::vector<const char*> message_has;
};

TEST_F(HwFixture, EveryFailureIsExplained)
{
    const FailureCase cases[] = {
        {"permission", true, "open /dev/parport0 rw", EACCES, {"cannot open /dev/parport0: Permission denied", "group lp"}},
        {"no node", true, "open /dev/parport0 rw", ENOENT, {"No such file", "modprobe ppdev"}},
        {"busy", true, "PPCLAIM", EBUSY, {"cannot claim /dev/parport0", "printer driver lp"}},
        {"no privilege", false, "ioperm 278 1 1", EPERM, {"ioperm(0x278) failed: Operation not permitted", "root"}},
        {"no ioperm", false, "ioperm 278 1 1", ENOSYS, {"does not allow direct port access"}},
    };
    for (const FailureCase& c : cases) {
        FakeProc p;
        if (c.kernel_port)
            p.add("parport0", "632\t1656\n");
        else
            p.add("parport0", "888\t1912\n");
        FakeSys s;
        s.fail[c.failing] = c.err;
        cfg.proc_dir = p.dir;
        error.clear();
        EXPECT_FALSE(open(s)) << c.name;
        EXPECT_EQ(error.rfind("tirelku: cannot get the parallel port at lpt_base 0x278.\n", 0), 0u) << error;
        for (const char* part : c.message_has)
            EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("run tirelku-sim"), std::string::npos) << error;
        // A port the kernel owns is never taken by direct I/O behind its back.
        if (c.kernel_port) {
            for (const std::string& call : s.calls)
                EXPECT_EQ(call.find("ioperm"), std::string::npos) << c.name;
        }
        // A failed claim closes what it opened.
        if (std::string(c.failing) == "PPCLAIM") {
            EXPECT_EQ(s.calls.back(), "close 7");
        }
    }
}

TEST_F(HwFixture, ForcedMethodsTryOnlyThemselves)
{
    cfg.method = PortMethod::ppdev;
    EXPECT_FALSE(open(sys));
    EXPECT_TRUE(sys.calls.empty());
    EXPECT_EQ(error.find("direct I/O"), std::string::npos);
    EXPECT_NE(error.find("modprobe parport_pc ppdev"), std::string::npos);

    proc.add("parport0", "632\t1656\n");
    cfg.method = PortMethod::direct;
    EXPECT_TRUE(open(sys));
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"ioperm 278 1 1"}));
}

TEST_F(HwFixture, AnAccessThatFailsWhileRunningIsReported)
{
    proc.add("parport0", "632\t1656\n");
    auto port = open(sys);
    ASSERT_TRUE(port);
    sys.fail["PPWDATA 08"] = ENODEV;
    port->write(0x08);
    const size_t calls = sys.calls.size();
    port->write(0x00);  // the first failure is what it says, and nothing more is tried
    EXPECT_EQ(sys.calls.size(), calls);
    EXPECT_EQ(port->lost(), "PPWDATA on /dev/parport0 failed: No such device; the boards are no longer being programmed");
}

// A port that is lost at its lose_at-th write (an adapter pulled): from then
// on the driver is told why; the writes are counted on.
struct LosingPort : Port {
    LosingPort(int at, std::string why) : lose_at(at), why_lost(std::move(why)) {}
    int lose_at;
    std::string why_lost;
    int writes = 0;
    uint8_t read() override { return 0; }
    void write(uint8_t) override { ++writes; }
    std::string lost() const override { return writes >= lose_at ? why_lost : std::string(); }
};

// A port lost while running (an adapter unplugged): the driver ends the run
// from the top after the current line, with the backend's one line on
// standard error and status 1, no prompt after the line, and no line after
// it reaches the port.
TEST(HwProgram, LostPortEndsTheRunFromTheTop)
{
    const std::string out_path = test::temp_path("lost-out"), err_path = test::temp_path("lost-err");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "f700\nf701\n", 10), 10);
    close(in[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        LosingPort port(20, "PPWDATA on /dev/parport0 failed: No such device; the boards are no longer being programmed");
        const int status = run_driver("tirelku", variant_U, port, {}, {});
        // The first line's full reload (170 writes) ends; f701 never runs.
        _exit(port.writes == 170 ? status : 99);
    }
    close(in[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(WEXITSTATUS(ws), 1);
    EXPECT_EQ(test::read_file(err_path),
              "\ntirelku: PPWDATA on /dev/parport0 failed: No such device; the boards are no longer being programmed\n");
    const std::string out = test::read_file(out_path);
    EXPECT_EQ(out.substr(out.find("*>")), "*>new frequency: 700.000000MHz\n") << out;
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
}

// A port lost between two network sets (an adapter pulled while the console
// waits for a line, or with no console at all): the set that finds it is
// answered as a failure on its protocol, never as done, a get after it says
// what the boards last took, and the run ends with the one line and status 1
// once the replies are out.
TEST(HwProgram, LostPortFailsTheNetworkSetAndEndsTheRun)
{
    struct Case {
        const char* name;
        bool console_open;    // the console waits for a line; else it ended (service mode)
        bool scpi;
        const char* request;  // sent once the port is gone
        const char* reply;
    };
    const Case cases[] = {
        {"rigctl, console waiting", true, false, "F 700100000\nf\n", "RPRT -6\n700000000\n"},
        {"rigctl, service mode", false, false, "F 700100000\nf\n", "RPRT -6\n700000000\n"},
        {"SCPI, console waiting", true, true, "FREQ 700.1MHZ;:SYST:ERR?;:FREQ?\n",
         "-240,\"Hardware error\";7.0000000000E+08\n"},
        {"SCPI *RST, service mode", false, true, "*RST;:SYST:ERR?;:FREQ?\n", "-240,\"Hardware error\";7.0000000000E+08\n"},
    };
    for (const Case& c : cases) {
        const std::string err_path = test::temp_path("pulled-err");
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(write(in[1], "f700\n", 5), 5);
        if (!c.console_open)
            close(in[1]);
        const pid_t pid = fork();
        if (pid == 0) {
            if (c.console_open)
                close(in[1]);
            dup2(in[0], 0);
            dup2(::open("/dev/null", O_WRONLY), 1);
            dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            // Works for the console's first line (a full reload, 170 writes),
            // then is gone.
            LosingPort port(171, "USB transfer to the FTDI adapter failed: No such device; the boards are no longer "
                                 "being programmed");
            DriverConfig config;
            for (size_t i = 0; i < protocols().size(); ++i) {
                if (std::string(protocols()[i].name) != (c.scpi ? "scpi" : "rigctl"))
                    continue;
                Endpoint e;
                std::string why;
                if (!parse_endpoint("127.0.0.1:0", e, why))
                    _exit(98);
                config.listen[i] = e;
            }
            const int status = run_driver("tirelku", variant_U, port, config, {});
            _exit(port.writes > 170 ? status : 99);  // the set reached the port
        }
        close(in[0]);
        // The port the program took, from its "listening on" line.
        int tcp = 0;
        for (int i = 0; i < 1000 && tcp == 0; ++i) {
            const std::string err = test::read_file(err_path);
            if (const size_t at = err.find("listening on 127.0.0.1:"); at != std::string::npos && err.find('\n', at) != std::string::npos)
                tcp = std::atoi(err.c_str() + at + 23);
            else
                usleep(10000);
        }
        ASSERT_NE(tcp, 0) << c.name << ": " << test::read_file(err_path);
        test::Peer peer(tcp);
        ASSERT_TRUE(peer.connected) << c.name;
        // The console's line first: a get answers once it was carried out.
        EXPECT_EQ(peer.ask(c.scpi ? "FREQ?\n" : "f\n"), c.scpi ? "7.0000000000E+08\n" : "700000000\n") << c.name;
        EXPECT_EQ(peer.ask(c.request, c.scpi ? 1 : 2), c.reply) << c.name;
        int ws = 0;
        for (int i = 0; i < 500 && waitpid(pid, &ws, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(pid, &ws, WNOHANG) == 0) {
            ADD_FAILURE() << c.name << ": the program runs on without its port";
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
        }
        if (c.console_open)
            close(in[1]);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << c.name << ": status " << ws;
        const std::string err = test::read_file(err_path);
        EXPECT_EQ(err.substr(err.find('\n') + 1),
                  "\ntirelku: USB transfer to the FTDI adapter failed: No such device; the boards are no longer being "
                  "programmed\n")
            << c.name;
        std::remove(err_path.c_str());
    }
}

// The backend table: each --port form goes to the row that claims it, no
// other row claims it too, and nothing claims a bogus value.
TEST(PortBackends, EachFormGoesToItsRow)
{
    struct Form {
        const char* port_arg;
        const char* row;  // its row's name, or null for none
    };
    const Form forms[] = {
        {"", "parallel port"},  // no --port: the first row
        {"/dev/parport0", "parallel port"},
        {"0x378", "parallel port"},
        {"888", "parallel port"},
        {"gpio", "GPIO chip"},
        {"gpio:gpiochip0", "GPIO chip"},
        {"gpio:gpiochip0:data=0,clock=5,dds-enable=1,dds-transfer=2,pll-enable=4", "GPIO chip"},
#ifdef TIRELK_HAVE_FTDI
        {"ftdi", "FTDI adapter"},
        {"ftdi:i:0x0403:0x6001@9600", "FTDI adapter"},
#endif
        {"bogus", nullptr},
        {"0370", nullptr},
        {"0xff", nullptr},
        {"parport0", nullptr},
        {"gpiox", nullptr},
        {"ftdix", nullptr},
    };
    for (const Form& f : forms) {
        const PortBackend* b = backend_for(f.port_arg);
        if (!f.row) {
            EXPECT_EQ(b, nullptr) << f.port_arg << " went to " << (b ? b->name : "");
            EXPECT_NE(unclaimed_message(f.port_arg).find(port_forms()), std::string::npos);
            continue;
        }
        ASSERT_NE(b, nullptr) << f.port_arg;
        EXPECT_STREQ(b->name, f.row) << f.port_arg;
        if (*f.port_arg) {
            int claimants = 0;
            for (const PortBackend& row : port_backends())
                claimants += row.claims(f.port_arg);
            EXPECT_EQ(claimants, 1) << f.port_arg;
        }
    }
    // --help and the message for an empty --port name every row.
    for (const PortBackend& row : port_backends()) {
        EXPECT_NE(port_whats().find(row.what), std::string::npos) << row.name;
        EXPECT_NE(port_forms().find(row.forms), std::string::npos) << row.name;
    }
}

#ifdef TIRELK_HAVE_FTDI
// An FTDI --port value: DESC, MAP and RATE in any combination, and what a
// map does to the bytes and the direction mask; the default sends the byte
// as it is.
TEST(FtdiPort, ValuesAndLineMaps)
{
    struct Case {
        const char* port_arg;
        const char* desc;  // null: refused
        int rate;
        LineMap map;
    };
    const LineMap moved{7, 6, 4, 1, 0};
    const Case cases[] = {
        {"ftdi", "", 62500, ftdi_default_map},
        {"ftdi@9600", "", 9600, ftdi_default_map},
        {"ftdi:i:0x0403:0x6001:2", "i:0x0403:0x6001:2", 62500, ftdi_default_map},
        {"ftdi:data=7,clock=6,dds-enable=4,dds-transfer=1,pll-enable=0", "", 62500, moved},
        {"ftdi:s:0x0403:0x6001:A1:data=7,clock=6,dds-enable=4,dds-transfer=1,pll-enable=0@20000", "s:0x0403:0x6001:A1",
         20000, moved},
        {"ftdi:d:1/2:data=7,clock=6,dds-enable=4,dds-transfer=1,pll-enable=0", "d:1/2", 62500, moved},
        {"ftdi:data=8,clock=6,dds-enable=4,dds-transfer=1,pll-enable=0", nullptr, 0, {}},   // past D7
        {"ftdi:data=1,clock=1,dds-enable=4,dds-transfer=2,pll-enable=0", nullptr, 0, {}},   // one pin twice
        {"ftdi:data=1,clock=2,dds-enable=4,dds-transfer=3", nullptr, 0, {}},                // no pll-enable
        {"ftdi:x:1:data=1,clock=2,dds-enable=4,dds-transfer=3,pll-enable=0", nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        FtdiChoice got;
        std::string why;
        const bool ok = parse_ftdi_port(c.port_arg, got, why);
        EXPECT_EQ(ok, c.desc != nullptr) << c.port_arg << ": " << why;
        if (!ok) {
            EXPECT_FALSE(why.empty()) << c.port_arg;
            continue;
        }
        EXPECT_EQ(got.desc, c.desc) << c.port_arg;
        EXPECT_EQ(got.rate, c.rate) << c.port_arg;
        EXPECT_EQ(got.map, c.map) << c.port_arg;
    }
    EXPECT_EQ(ftdi_direction(ftdi_default_map), 0x2F);
    EXPECT_EQ(ftdi_direction(moved), 0xD3);
    for (const uint8_t v : {0x00, 0x01, 0x22, 0x2F, 0xD0})
        EXPECT_EQ(ftdi_pins(ftdi_default_map, v), v);
    EXPECT_EQ(ftdi_pins(moved, 0x01), 0x80);  // data on D7
    EXPECT_EQ(ftdi_pins(moved, 0x20), 0x01);  // PLL enable on D0
    EXPECT_EQ(ftdi_pins(moved, 0x2F), 0xD3);
    EXPECT_EQ(ftdi_pins(moved, 0xD0), 0x00);  // D4, D6, D7 of the byte are no driven line
}
#endif

// The real program on a machine without a usable port: the message, status
// 1, and not a byte on standard output. Run as nobody when root, so that a
// machine that does have a port at 0x278 is left alone.
TEST(HwProgram, WithoutAPortExitsBeforeTheBanner)
{
    std::string program = TIRELKU;
    std::vector<std::string> args;
    if (geteuid() == 0) {
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
        program = "/usr/bin/setpriv";
    }
    const test::Outcome o = test::run_program(program, args, "f700\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("tirelku: cannot get the parallel port at lpt_base 0x278."), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("run tirelku-sim"), std::string::npos) << o.err;
}

// The real programs' command line: --help and --version need no port; a bad
// option or value is one line and status 2 before the port is touched.
TEST(HwProgram, CommandLine)
{
    const test::Outcome help = test::run_program(TIRELKU, {"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tirelku [--port PORT] [--board]", 0), 0u) << help.out;
    const test::Outcome version = test::run_program(TIRELKU, {"--version"}, "");
    EXPECT_EQ(version.out, "tirelku " TIRELK_VERSION "\n");
    const std::vector<std::vector<std::string>> bad = {
        {"--port"}, {"--port", "zz"}, {"--port", "0x10000"}, {"--port="},
        // octal-looking, below the PC's own devices, not a whole number
        {"--port", "0370"}, {"--port", "0"}, {"--port", "0xff"}, {"--port", "255"}, {"--port", "0x"},
        {"--port", "-888"}, {"--port", "888x"}, {"--port", " 888"}, {"--trace", "x"}, {"--rigctl", "x"}, {"-x"}};
    for (const auto& args : bad) {
        const test::Outcome o = test::run_program(TIRELKU, args, "f700\n");
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_EQ(o.out, "") << args[0];
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.rfind("tirelku: ", 0), 0u) << o.err;
    }
}

}  // namespace
}  // namespace tirelk
