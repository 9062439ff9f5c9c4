// The network ports of the simulator programs with Debian's real clients
// (rigctl from libhamlib-utils, pyvisa-py under Debian's python3) and with
// hostile ones: whatever a client does, the console still answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <termios.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "net_sim.h"
#include "pty_child.h"
#include "tcp_peer.h"
#include "ws_peer.h"
#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Peer;

const std::string sim_u = TIRELKU_SIM;
const std::string sim_v = TIRELKV_SIM;
const char* const rigctl_bin = "/usr/bin/rigctl";
const char* const debian_python = "/usr/bin/python3";


// rigctl prints its results on standard output among debug lines: the lines
// asked for are looked up there.
test::Outcome rigctl(int port, std::vector<std::string> args)
{
    std::vector<std::string> all{"20", rigctl_bin, "-m", "2", "-r", "127.0.0.1:" + std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/timeout", all, "");
}

bool has_line(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(RealClients, ToolsAreInstalled)
{
    ASSERT_EQ(access(rigctl_bin, X_OK), 0) << "rigctl is missing: make test installs libhamlib-utils";
    const test::Outcome o = test::run_program(debian_python, {"-c", "import pyvisa, pyvisa_py"}, "");
    ASSERT_EQ(o.status, 0) << "pyvisa-py is missing: make test installs python3-pyvisa-py\n" << o.err;
}

// The strongest check: rigctl's set goes down exactly the console's road.
TEST(RealClients, RigctlSetGivesTheConsolesPortTraffic)
{
    for (const std::string& program : {sim_u, sim_v}) {
        const std::vector<test::Access> by_console = console_f700_traffic(program);
        ASSERT_FALSE(by_console.empty());
        std::vector<test::Access> by_network;
        {
            NetSim sim(program);
            ASSERT_NE(sim.rigctl_port, 0) << sim.err;
            const test::Outcome o = rigctl(sim.rigctl_port, {"F", "700000000", "f"});
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_TRUE(has_line(o.out, "700000000")) << o.out;
            sim.close_console();
            kill(sim.pid_, SIGTERM);
            EXPECT_EQ(sim.finish(), 128 + SIGTERM);
            by_network = sim.trace();
            // Standard output is the console's alone: the banner and a prompt.
            EXPECT_EQ(sim.out.find("new frequency"), std::string::npos) << sim.out;
        }
        // The console's "q" line re-tunes once more (68 writes and 2 reads).
        ASSERT_GT(by_console.size(), by_network.size());
        EXPECT_EQ(std::vector<test::Access>(by_console.begin(), by_console.begin() + by_network.size()), by_network)
            << program;
        EXPECT_EQ(by_network.size(), program == sim_u ? 178u : 160u);
    }
}

TEST(RealClients, RigctlOutOfRangeFloatsAndVfoMode)
{
    NetSim sim(sim_u);
    ASSERT_NE(sim.rigctl_port, 0) << sim.err;
    test::Outcome o = rigctl(sim.rigctl_port, {"F", "5", "f"});
    EXPECT_NE(o.out.find("Command rejected by the rig"), std::string::npos) << o.out;
    EXPECT_TRUE(has_line(o.out, "650000000")) << o.out;  // unchanged
    o = rigctl(sim.rigctl_port, {"F", "700.5e6", "f"});
    EXPECT_TRUE(has_line(o.out, "700500000")) << o.out;
    o = rigctl(sim.rigctl_port, {"--vfo", "F", "700000000", "f"});
    EXPECT_TRUE(has_line(o.out, "700000000")) << o.out;
    // The range the current R and crystal accept, as the client saw it.
    o = rigctl(sim.rigctl_port, {"F", "26214300000", "f"});
    EXPECT_TRUE(has_line(o.out, "26214300000")) << o.out;
    o = rigctl(sim.rigctl_port, {"F", "26214400000"});
    EXPECT_NE(o.out.find("Command rejected by the rig"), std::string::npos) << o.out;
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

TEST(RealClients, PyvisaQueriesAndErrors)
{
    NetSim sim(sim_v);
    ASSERT_NE(sim.scpi_port, 0) << sim.err;
    const std::string script =
        "import pyvisa, sys\n"
        "rm = pyvisa.ResourceManager('@py')\n"
        "s = rm.open_resource('TCPIP0::127.0.0.1::" + std::to_string(sim.scpi_port) + "::SOCKET',\n"
        "                     read_termination='\\n', timeout=3000)\n"
        "for q in ['*IDN?', 'FREQ?', 'FREQ? MIN;FREQ? MAX']:\n"
        "    print(s.query(q))\n"
        "s.write('FREQ 700 MHZ')\n"
        "print(s.query('FREQ?'))\n"
        "s.write('FREQ 5 HZ')\n"
        "print(s.query('SYST:ERR?'))\n"
        "s.write('SOUR:FREQ:CW 700.25MHz')\n"
        "print(s.query_ascii_values('FREQ?')[0])\n"
        "s.write('BOGUS')\n"
        "print(s.query('*ESR?'), s.query('SYST:ERR?'), s.query('SYST:ERR?'))\n"
        "s.write('*RST')\n"
        "print(s.query('*OPC?'), s.query('FREQ?'))\n"
        // A lab script's sweep: set up, start, wait for its end with *OPC?.
        "s.write('FREQ:STAR 700 MHZ;STOP 701 MHZ;:SWE:POIN 11;DWEL 20 MS;:FREQ:MODE SWE')\n"
        "print(s.query('INIT;*OPC?'), s.query('FREQ?;:STAT:OPER?;:SYST:ERR?'))\n";
    const test::Outcome o = test::run_program(debian_python, {"-c", script}, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tirelk,TIRELK-V,0," TIRELK_VERSION "\n"
                     "5.0000000000E+07\n"
                     "9.3922222223E+06;1.5583123333E+10\n"  // N 40 and 65536, half a step out
                     "7.0000000000E+08\n"
                     "-222,\"Data out of range\"\n"
                     "700250000.0\n"
                     "48 -113,\"Undefined header\" 0,\"No error\"\n"
                     "1 5.0000000000E+07\n"
                     "1 7.0100000000E+08;8;0,\"No error\"\n");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(sim.out, "\n** DDS/RENKV driver: SORVAN-1 driven TIRELK-V **\n\n*>");
}

// --- the programs people point at it, through their real libraries and tools

const std::string hamlib_sequences = HAMLIB_SEQUENCES;

// The port accesses of console lines typed one after another.
std::vector<test::Access> console_traffic(const std::string& program, const std::vector<std::string>& lines)
{
    const std::string trace = test::temp_path("console-traffic");
    std::string script;
    for (const std::string& l : lines)
        script += l + "\n";
    test::run_program(program, {"--trace", trace}, script);
    std::vector<test::Access> t = test::read_trace(trace);
    std::remove(trace.c_str());
    return t;
}

// A simulator in service mode (console closed after the given lines) for a
// network client; its trace once SIGTERM ends it.
struct Service {
    explicit Service(const std::string& program, const std::string& console_lines = "",
                     std::vector<std::string> extra = {"--http", "127.0.0.1:0"})
        : sim(program, std::move(extra))
    {
        if (!console_lines.empty()) {
            sim.console(console_lines);
            std::this_thread::sleep_for(100ms);
        }
        sim.close_console();
    }
    std::vector<test::Access> stop()
    {
        kill(sim.pid_, SIGTERM);
        EXPECT_EQ(sim.finish(), 128 + SIGTERM);
        return sim.trace();
    }
    NetSim sim;
};

// WSJT-X's and fldigi's calls on Debian's libhamlib: every call answered as
// the programs need (get_vfo works, set_mode with a Mode setting is
// predictable: the mode is locked, so no M is sent; PTT by CAT is refused,
// as it must be without a transmitter), and the sets give the port traffic
// of the console lines with the same frequencies.
TEST(RealClients, WsjtxAndFldigiCallSequencesOnLibhamlib)
{
    struct Sequence {
        const char* name;
        const char* expected;
        std::vector<std::string> console;
    };
    const std::string probe = "open 0\nget_vfo 0 VFOA\nget_freq 0 650000000\nset_freq 0 650000055\n"
                              "get_freq 0 650000055\nset_freq 0 650000000\nget_split_vfo 0 0\nget_mode 0 CW\n"
                              "set_freq 0 700000000\nget_freq 0 700000000\n";
    const std::vector<std::string> wsjtx_sets = {"f650.000055", "f650", "f700"};
    const Sequence sequences[] = {
        {"wsjtx", "", wsjtx_sets},
        {"wsjtx-mode", "set_mode 0\n", wsjtx_sets},
        {"wsjtx-cat-ptt", "set_ptt -11\n", wsjtx_sets},
        {"fldigi", "", {"f700.25"}},
    };
    for (const Sequence& q : sequences) {
        Service service(sim_u);
        const test::Outcome o = test::run_program(
            "/usr/bin/timeout", {"30", hamlib_sequences, "127.0.0.1:" + std::to_string(service.sim.rigctl_port), q.name}, "");
        const std::string want = std::string(q.name) == "fldigi"
                                     ? "open 0\nget_freq 0 650000000\nget_mode 0 CW\nset_ptt 0\nset_freq 0 700250000\n"
                                       "get_freq 0 700250000\nset_freq -9 5\nget_freq 0 700250000\nclose 0\n"
                                     : probe + q.expected + "close 0\n";
        EXPECT_EQ(o.out, want) << q.name << o.err;
        EXPECT_EQ(service.stop(), console_traffic(sim_u, q.console)) << q.name;
    }
}

// The same through Hamlib's Python binding (Debian's python3-hamlib).
TEST(RealClients, PythonHamlibScript)
{
    Service service(sim_v);
    const std::string script = "import Hamlib\n"
                               "Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)\n"
                               "r = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)\n"
                               "r.set_conf('rig_pathname', '127.0.0.1:" + std::to_string(service.sim.rigctl_port) + "')\n"
                               "r.open()\n"
                               "print(int(r.get_freq()))\n"
                               "r.set_freq(Hamlib.RIG_VFO_CURR, 145800000)\n"
                               "print(int(r.get_freq()), r.error_status)\n"
                               "print(Hamlib.rig_strrmode(r.get_mode()[0]))\n"
                               "r.close()\n";
    const test::Outcome o = test::run_program(debian_python, {"-c", script}, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "50000000\n145800000 0\nCW\n");
    EXPECT_EQ(service.stop(), console_traffic(sim_v, {"f145.8"}));
}

// A program that speaks only Kenwood CAT, through rigctlcom's TS-2000
// emulation on a pseudo-terminal: FA; and a set, IF; (it needs get_vfo) and
// MD; (CW is 3).
TEST(RealClients, RigctlcomTs2000OnAPty)
{
    Service service(sim_u);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    const pid_t com = fork();
    if (com == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        test::exec_program("/usr/bin/rigctlcom", {"-m", "2", "-r", "127.0.0.1:" + std::to_string(service.sim.rigctl_port),
                                                  "-R", slave, "-S", "115200"});
    }
    auto cat = [&](const std::string& command, bool reply) {
        EXPECT_EQ(write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        std::string got;
        const auto end = Clock::now() + (reply ? 3s : 300ms);
        while (Clock::now() < end && (got.empty() || got.back() != ';')) {
            pollfd p{master, POLLIN, 0};
            char buf[256];
            if (poll(&p, 1, 20) > 0) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    };
    std::string first;
    for (int i = 0; i < 30 && first.empty(); ++i)  // rigctlcom opens the rig first
        first = cat("FA;", true);
    EXPECT_EQ(first, "FA00650000000;");
    EXPECT_EQ(cat("FA00700000000;", false), "");
    EXPECT_EQ(cat("FA;", true), "FA00700000000;");
    EXPECT_EQ(cat("IF;", true).rfind("IF00700000000", 0), 0u);
    EXPECT_EQ(cat("MD;", true), "MD3;");
    kill(com, SIGTERM);
    waitpid(com, nullptr, 0);
    close(master);
    EXPECT_EQ(service.stop(), console_traffic(sim_u, {"f700"}));
}

// rigctl through a rigctld -m 2 chained in front: v (get_vfo) works, sets
// reach the boards.
TEST(RealClients, RigctlThroughAChainedRigctld)
{
    Service service(sim_u);
    // A port the kernel hands out (free now; the ephemeral range is not
    // used by bind(0) twice in a row), rigctld's messages kept for a failure.
    const int port = test::free_loopback_port();
    const std::string log = test::temp_path("rigctld-log");
    const pid_t daemon = fork();
    if (daemon == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err, 2);
        test::exec_program("/usr/bin/rigctld", {"-m", "2", "-r", "127.0.0.1:" + std::to_string(service.sim.rigctl_port),
                                                "-T", "127.0.0.1", "-t", std::to_string(port)});
    }
    test::Outcome o;
    for (int i = 0; i < 50 && !has_line(o.out, "VFOA"); ++i) {
        std::this_thread::sleep_for(100ms);
        o = rigctl(port, {"v"});
        if (waitpid(daemon, nullptr, WNOHANG) == daemon)
            FAIL() << "rigctld ended: " << test::read_file(log);
    }
    EXPECT_TRUE(has_line(o.out, "VFOA")) << o.out << o.err << test::read_file(log);
    o = rigctl(port, {"F", "700000000", "f", "m"});
    EXPECT_TRUE(has_line(o.out, "700000000")) << o.out << o.err;
    EXPECT_TRUE(has_line(o.out, "CW")) << o.out;
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    std::remove(log.c_str());
    const std::vector<test::Access> t = service.stop();
    const std::vector<test::Access> want = console_traffic(sim_u, {"f700"});
    ASSERT_GE(t.size(), want.size());
    EXPECT_EQ(std::vector<test::Access>(t.end() - static_cast<long>(want.size()), t.end()), want);
}

// CQRLOG's exact lines (extended responses) and gpredict 2.6's (VFO mode).
TEST(RealClients, CqrlogAndGpredictLines)
{
    Service service(sim_u);
    // CQRLOG 2.5.2 as Debian 12 ships it, its bytes as it sent them: the poll
    // is three commands on one line, as rigctld reads them.
    Peer cqrlog25(service.sim.rigctl_port);
    EXPECT_EQ(cqrlog25.ask("fmv\n", 4), "650000000\nCW\n0\nVFOA\n");
    EXPECT_EQ(cqrlog25.ask("F 3750000\n"), "RPRT -9\n");
    EXPECT_EQ(cqrlog25.ask("M LSB 1800\n"), "RPRT -11\n");
    EXPECT_EQ(cqrlog25.ask("F 432100000\n"), "RPRT 0\n");
    EXPECT_EQ(cqrlog25.ask("M CW 500\n"), "RPRT 0\n");
    EXPECT_EQ(cqrlog25.ask("fmv\n", 4), "432100000\nCW\n0\nVFOA\n");
    Peer cqrlog(service.sim.rigctl_port);
    EXPECT_EQ(cqrlog.ask("+\\chk_vfo\n"), "ChkVFO: 0\n");
    cqrlog.send_all("+\\dump_caps\n");
    std::string caps;
    for (int i = 0; i < 50 && caps.find("RPRT 0\n") == std::string::npos; ++i)
        caps += cqrlog.receive(1);
    EXPECT_NE(caps.find("\nCan get VFO:\tY\n"), std::string::npos) << caps;
    EXPECT_NE(caps.find("\nCan send Voice:\tN\n"), std::string::npos) << caps;
    EXPECT_EQ(cqrlog.ask("+f +m +v\n", 10), "get_freq:\nFrequency: 432100000\nRPRT 0\nget_mode:\nMode: CW\nPassband: 0\n"
                                             "RPRT 0\nget_vfo:\nVFO: VFOA\nRPRT 0\n");
    EXPECT_EQ(cqrlog.ask("+\\set_freq 700000000\n", 2), "set_freq: 700000000\nRPRT 0\n");
    EXPECT_EQ(cqrlog.ask("+f\n", 3), "get_freq:\nFrequency: 700000000\nRPRT 0\n");
    Peer gpredict(service.sim.rigctl_port);
    EXPECT_EQ(gpredict.ask("\\set_vfo_opt 1\n"), "RPRT 0\n");
    EXPECT_EQ(gpredict.ask("\\chk_vfo\n"), "1\n");
    EXPECT_EQ(gpredict.ask("F currVFO 700000123\n"), "RPRT 0\n");
    EXPECT_EQ(gpredict.ask("f currVFO\n"), "700000123\n");
    EXPECT_EQ(gpredict.ask("S 0 1\n"), "RPRT 0\n");
    EXPECT_EQ(gpredict.ask("T 1\nq\n", 2), "RPRT -11\nRPRT 0\n");
    EXPECT_EQ(service.stop(), console_traffic(sim_u, {"f432.1", "f700", "f700.000123"}));
}

// After the console set a frequency the boards refused (f7 on U), network
// reads say what the boards still make.
TEST(Network, ReadsAfterAConsoleRefusalSayWhatTheBoardsMake)
{
    NetSim sim(sim_u);
    sim.console("f700\nf7\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 7.000000MHz"));
    Peer rig(sim.rigctl_port), scpi(sim.scpi_port);
    EXPECT_EQ(rig.ask("f\n"), "700000000\n");
    EXPECT_EQ(scpi.ask("FREQ?\n"), "7.0000000000E+08\n");
    sim.console("o0.5\n");  // 7.5 MHz: refused as well
    ASSERT_TRUE(sim.wait_out("new frequency offset: 0.500000MHz"));
    EXPECT_EQ(rig.ask("f\n"), "700000000\n");
    sim.console("f800\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 800.000000MHz"));
    EXPECT_EQ(rig.ask("f\n"), "800000000\n");
}

// The ends of the range as each protocol reports them are accepted when a
// client writes them back (printed to the nearest, they could fall just
// outside), whatever R, crystal and offset the console set.
TEST(Network, ReportedRangeEndsAreAcceptedWhenWrittenBack)
{
    struct Setting {
        const char* program;
        const char* line;     // console line, with its message
        const char* message;
    };
    const Setting settings[] = {
        {TIRELKU_SIM, "f700\n", "new frequency"},      {TIRELKV_SIM, "f700\n", "new frequency"},
        {TIRELKU_SIM, "r45\n", "new PLL reference"},   {TIRELKV_SIM, "o0.123456789\n", "new frequency offset"},
        {TIRELKU_SIM, "x10.000001\n", "new PLL crystal"}, {TIRELKV_SIM, "r7\n", "new PLL reference"},
    };
    for (const Setting& c : settings) {
        const std::string what = std::string(c.program) + " " + c.line;
        NetSim sim(c.program);
        sim.console(c.line);
        ASSERT_TRUE(sim.wait_out(c.message)) << what;
        Peer scpi(sim.scpi_port);
        for (const char* end : {"MIN", "MAX"}) {
            std::string value = scpi.ask(std::string("FREQ? ") + end + "\n");
            ASSERT_FALSE(value.empty()) << what;
            value.pop_back();
            EXPECT_EQ(scpi.ask("FREQ " + value + ";:SYST:ERR?\n"), "0,\"No error\"\n") << what << end << " " << value;
        }
        Peer rig(sim.rigctl_port);
        // A set point at an end, as FREQ MAX and MIN make it: what every get
        // then says is accepted when written back.
        for (const char* end : {"MAX", "MIN"}) {
            EXPECT_EQ(scpi.ask(std::string("FREQ ") + end + ";:SYST:ERR?\n"), "0,\"No error\"\n") << what << end;
            for (const char* query : {"FREQ?", "FREQ:STAR?"}) {
                if (std::string(query) == "FREQ:STAR?")
                    scpi.ask(std::string("FREQ:STAR ") + end + ";:SYST:ERR?\n");
                std::string value = scpi.ask(std::string(query) + "\n");
                ASSERT_FALSE(value.empty()) << what;
                value.pop_back();
                EXPECT_EQ(scpi.ask("FREQ " + value + ";:SYST:ERR?\n"), "0,\"No error\"\n") << what << end << query << " " << value;
            }
            scpi.ask(std::string("FREQ ") + end + ";*OPC?\n");
            std::string hz = rig.ask("f\n");
            ASSERT_FALSE(hz.empty()) << what;
            hz.pop_back();
            EXPECT_EQ(rig.ask("F " + hz + "\n"), "RPRT 0\n") << what << end << " " << hz;
        }
        std::istringstream state(rig.ask("\\chk_vfo\n\\dump_state\n", 20));
        std::string line;
        for (int i = 0; i < 4; ++i)
            std::getline(state, line);  // ChkVFO's answer, the protocol, the model, ITU region
        std::getline(state, line);       // the first range: start end modes ...
        std::istringstream fields(line);
        std::string lo, hi;
        fields >> lo >> hi;
        EXPECT_EQ(rig.ask("F " + lo + "\n"), "RPRT 0\n") << what << line;
        EXPECT_EQ(rig.ask("F " + hi + "\n"), "RPRT 0\n") << what << line;
    }
}

// Every console setting line has its SCPI command, with the same port
// traffic (the PLL reload included: c and x reload even with the value
// unchanged), on both boards; the queries read the settings back; a setting
// the boards cannot make changes nothing.
TEST(Network, EverySettingLineHasItsScpiCommandWithItsPortTraffic)
{
    struct Case {
        const char* program;
        const char* line;     // the console's
        const char* command;  // SCPI's
    };
    const Case cases[] = {
        {TIRELKU_SIM, "o-0.5", "FREQ:OFFS -0.5 MHZ"},     {TIRELKV_SIM, "o0.25", "SOUR:FREQ:OFFS 250 KHZ"},
        {TIRELKU_SIM, "r100", "PLL:R 100"},                {TIRELKV_SIM, "r45", "PLL:R 45"},
        {TIRELKU_SIM, "r0", "PLL:R 0"},                    // below 1 becomes 1: refused there, as R 1 is
        {TIRELKU_SIM, "c48", "PLL:CONF 72"},               // unchanged C: still a reload
        {TIRELKV_SIM, "c1f", "PLL:CONFIGURATION 31"},      {TIRELKU_SIM, "x10.7", "ROSC:FREQ 10.7MHZ"},
        {TIRELKV_SIM, "x10.000001", "ROSC:FREQ 10000001"}, {TIRELKU_SIM, "i50", "PLL:PUMP 50"},
        {TIRELKU_SIM, "i30", "PLL:PUMP 30"},               // the console's steps: 25 %
        {TIRELKU_SIM, "o1e6", "FREQ:OFFS 1E12"},           // refused: nothing changes, nothing is sent
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.program) + " " + c.line;
        std::vector<test::Access> want = console_traffic(c.program, {"f700", c.line});
        const bool refused = std::string(c.line) == "o1e6" || std::string(c.line) == "r0";
        if (refused)
            want = console_traffic(c.program, {"f700"});
        Service service(c.program, "f700\n");
        Peer scpi(service.sim.scpi_port);
        EXPECT_EQ(scpi.ask(std::string(c.command) + ";:SYST:ERR?\n"),
                  refused ? "-222,\"Data out of range\"\n" : "0,\"No error\"\n")
            << what;
        EXPECT_EQ(service.stop(), want) << what;
    }
    // Read back, and what the V board has not.
    Service u(TIRELKU_SIM, "f700\no-0.5\nr100\nc4a\nx10.5\n");
    Peer su(u.sim.scpi_port);
    EXPECT_EQ(su.ask("FREQ:OFFS?;:ROSC:FREQ?;:PLL:R?;:PLL:CONF?;:PLL:PUMP?\n"),
              "-5.0000000000E+05;1.0500000000E+07;100;74;75\n");
    u.stop();
    Service v(TIRELKV_SIM, "f50\n");
    Peer sv(v.sim.scpi_port);
    EXPECT_EQ(sv.ask("PLL:PUMP 50;:SYST:ERR?;:PLL:PUMP?;:SYST:ERR?\n"),
              "-241,\"Hardware missing\";-241,\"Hardware missing\"\n");
    EXPECT_EQ(v.stop(), console_traffic(TIRELKV_SIM, {"f50"}));
}

// SYST:SNAP? says the state: the settings, the last re-tune (its N, DDS
// word, what the boards make of it, whether the PLL was reloaded) or its
// refusal, and the hop test.
TEST(Network, SnapshotSaysTheSettingsAndTheLastRetune)
{
    NetSim sim(sim_u);
    sim.console("f700\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 700.000000MHz"));
    Peer scpi(sim.scpi_port);
    const auto snap = [&] { return scpi.ask("SYST:SNAP?\n"); };
    std::string s = snap();
    EXPECT_EQ(s.rfind("\"freq=700 offset=0 R=107 C=0x48 crystal=10.699999999999999 pump=90 request=700 N=7000 word=", 0), 0u)
        << s;
    EXPECT_NE(s.find(" output=699.99999973"), std::string::npos) << s;  // as --board says: 699.999999738
    EXPECT_NE(s.find(" reloaded=1 hop=0 sweep=0 port=sim board_out=699.999999738MHz "), std::string::npos) << s;
    EXPECT_EQ(scpi.ask("FREQ 700.04 MHZ;:SYST:ERR?\n"), "0,\"No error\"\n");
    s = snap();
    EXPECT_NE(s.find("freq=700.03999999999996 "), std::string::npos) << s;
    EXPECT_NE(s.find(" N=7000 "), std::string::npos) << s;
    EXPECT_NE(s.find(" reloaded=0 "), std::string::npos) << s;  // the same N: only the DDS word
    sim.console("f7\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 7.000000MHz"));
    s = snap();
    EXPECT_NE(s.find("freq=700.03999999999996 "), std::string::npos) << s;  // what the boards still make
    // Refused, and why: the outputs the boards make now.
    EXPECT_NE(s.find(" request=7 retune=refused accepted=403.1"), std::string::npos) << s;
    sim.console("h1\n");
    ASSERT_TRUE(sim.wait_out("frequency hop"));
    EXPECT_NE(snap().find(" hop=1 sweep=0 "), std::string::npos);
}

// Change events: under three clients setting at once, every re-tune gives
// one event, in order, none lost, each saying who made it and the state
// after it; a subscriber that does not read loses its oldest, and is told.
TEST(Network, EveryRetuneGivesOneEventInOrder)
{
    NetSim sim(sim_u);
    sim.console("f700\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 700.000000MHz"));
    Peer watcher(sim.scpi_port), idle(sim.scpi_port);
    ASSERT_EQ(watcher.ask("SYST:CHAN?\n"), "\"\"\n");  // subscribed, nothing yet
    ASSERT_EQ(idle.ask("*IDN?\n").rfind("tirelk,", 0), 0u);
    constexpr int per_client = 30;
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&, c] {
            Peer rig(sim.rigctl_port);
            for (int i = 0; i < per_client; ++i)
                EXPECT_EQ(rig.ask("F " + std::to_string(700000000 + c * 1000000 + i * 1000) + "\n"), "RPRT 0\n");
        });
    for (std::thread& t : clients)
        t.join();
    sim.console("f650\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 650.000000MHz"));
    std::vector<std::string> events;
    for (std::string e; (e = watcher.ask("SYST:CHAN?\n")) != "\"\"\n" && events.size() < 1000;)
        events.push_back(e);
    ASSERT_EQ(events.size(), 3u * per_client + 1);
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string& e = events[i];
        EXPECT_EQ(e.rfind("\"" + std::to_string(i + 2) + " by=", 0), 0u) << e;  // event 1 was the console's f700
        EXPECT_NE(e.find(i + 1 < events.size() ? " by=network freq=7" : " by=console freq=650 "), std::string::npos) << e;
        EXPECT_NE(e.find(" reloaded="), std::string::npos) << e;
    }
    // The one that did not read keeps the newest 256.
    Peer rig(sim.rigctl_port);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(rig.ask("F " + std::to_string(700000000 + i) + "\n"), "RPRT 0\n");
    const std::string first = idle.ask("SYST:CHAN?\n");
    // 3 x 30 + 1 + 300 events, 256 kept: the first kept is event 1 (the f700) + 135 lost + 1.
    EXPECT_EQ(first.rfind("\"lost=135 137 by=network ", 0), 0u) << first;
}

// The hop test from the network: started with its size, stopped by any
// client; while it runs, sets are answered busy, gets and queries are
// served, and its steps are ordinary re-tunes between the frequency and
// frequency + hop. The end of a script's input does not end it.
TEST(Network, HopTestStartsAndStopsFromAnyClient)
{
    for (bool console_open : {true, false}) {
        NetSim sim(sim_u);
        sim.console("f700\n");
        ASSERT_TRUE(sim.wait_out("new frequency: 700.000000MHz"));
        if (!console_open)
            sim.close_console();
        Peer starter(sim.scpi_port), watcher(sim.scpi_port), other(sim.scpi_port);
        Peer rig(sim.rigctl_port);
        ASSERT_EQ(watcher.ask("HOP?;:SYST:CHAN?\n"), "0;\"\"\n");
        EXPECT_EQ(starter.ask("HOP:SIZE 1 MHZ;SIZE?;:HOP ON;:SYST:ERR?\n"), "1.0000000000E+06;0,\"No error\"\n");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(other.ask("HOP?\n"), "1\n") << console_open;
        EXPECT_EQ(rig.ask("F 650000000\n"), "RPRT -9\n");
        EXPECT_EQ(rig.ask("f\n").substr(0, 2), "70");  // 700 or 701 MHz, whichever step is on
        EXPECT_EQ(other.ask("PLL:R 50;:SYST:ERR?\n"), "-221,\"Settings conflict\"\n");
        EXPECT_EQ(other.ask("HOP:STAT OFF\n"), "");  // any client stops it
        for (int i = 0; i < 100 && other.ask("HOP?\n") != "0\n"; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(other.ask("HOP?\n"), "0\n");
        // Its steps: re-tunes to 700 and 701 MHz in turn, every one an event
        // (the watcher's queue keeps the newest 256).
        std::vector<std::string> requests;
        for (std::string e; (e = watcher.ask("SYST:CHAN?\n")) != "\"\"\n" && requests.size() < 5000;) {
            const size_t at = e.find(" request=");
            ASSERT_NE(at, std::string::npos) << e;
            requests.push_back(e.substr(at + 9, e.find(' ', at + 9) - at - 9));
        }
        ASSERT_GT(requests.size(), 10u) << console_open;
        for (size_t i = 0; i + 1 < requests.size(); ++i) {
            EXPECT_TRUE(requests[i] == "700" || requests[i] == "701") << requests[i];
            EXPECT_NE(requests[i], requests[i + 1]) << i;
        }
        EXPECT_EQ(rig.ask("F 650000000\n"), "RPRT 0\n");  // sets are taken again
        EXPECT_EQ(starter.ask("HOP:SIZE 0.5E6;:HOP:SIZE?\n"), "5.0000000000E+05\n");
    }
}

// A sweep or a list started over SCPI: every point is the console's f line
// for its frequency (the same re-tune, reload rule and port traffic, the
// offset added), *OPC? answers when a single one has ended, the rest of its
// message after it; a point the boards cannot make refuses the whole sweep
// before anything is sent.
TEST(Network, SweepPointsAreTheConsoleLinesForTheirFrequencies)
{
    struct Case {
        const char* program;
        const char* console;  // lines before it
        const char* setup;
        std::vector<std::string> points;  // the console lines they stand for
        const char* last;                 // FREQ? after it
        int dwells_ms;                    // the least it takes
    };
    const std::vector<std::string> up = {"f700", "f700.125", "f700.25", "f700.375", "f700.5"};
    std::vector<std::string> twice = up;
    twice.insert(twice.end(), up.begin(), up.end());
    const Case cases[] = {
        {TIRELKU_SIM, "f700\n", "FREQ:STAR 700 MHZ;STOP 700.5 MHZ;:SWE:POIN 5;DWEL 20 MS;COUN 2;:FREQ:MODE SWE",
         twice, "7.0050000000E+08", 200},
        {TIRELKU_SIM, "f650\no-0.5\n", "LIST:FREQ 701.1 MHZ,702.123456MHZ,650000001;DWEL 0.01;:FREQ:MODE LIST",
         {"f701.1", "f702.123456", "f650.000001"}, "6.5000000100E+08", 30},
        {TIRELKV_SIM, "f50\n", "LIST:FREQ 50.1MHZ,51.25MHZ,60MHZ;DWEL 10MS,30MS,10MS;COUN 2;:FREQ:MODE LIST",
         {"f50.1", "f51.25", "f60", "f50.1", "f51.25", "f60"}, "6.0000000000E+07", 100},
    };
    for (const Case& c : cases) {
        Service service(c.program, c.console);
        Peer scpi(service.sim.scpi_port);
        ASSERT_EQ(scpi.ask(std::string(c.setup) + ";:SYST:ERR?\n"), "0,\"No error\"\n") << c.setup;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(scpi.ask("INIT;*OPC?;:FREQ?\n"), "1;" + std::string(c.last) + "\n") << c.setup;
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(c.dwells_ms)) << c.setup;
        EXPECT_EQ(scpi.ask("STAT:OPER:COND?;:STAT:OPER?;:SYST:ERR?\n"), "0;8;0,\"No error\"\n");
        std::vector<std::string> lines;
        for (std::string rest = c.console; !rest.empty(); rest.erase(0, rest.find('\n') + 1))
            lines.push_back(rest.substr(0, rest.find('\n')));
        const std::vector<test::Access> before = console_traffic(c.program, lines);
        lines.insert(lines.end(), c.points.begin(), c.points.end());
        EXPECT_EQ(service.stop(), console_traffic(c.program, lines)) << c.setup;
    }
    // A point out of range: nothing is sent, the error says why.
    Service service(TIRELKU_SIM, "f700\n");
    Peer scpi(service.sim.scpi_port);
    EXPECT_EQ(scpi.ask("LIST:FREQ 701 MHZ,5 HZ;:FREQ:MODE LIST;:INIT;:SYST:ERR?;:STAT:OPER?;*OPC?\n"),
              "-222,\"Data out of range\";0;1\n");
    EXPECT_EQ(service.stop(), console_traffic(TIRELKU_SIM, {"f700"}));
}

// One job at a time, whatever the order: once the hop test, a sweep or a
// list is answered, every other job and every set is busy (-221, rigctl
// RPRT -9) until it ends, in the same message as in later ones, from
// another client, and from the page; the job's points all reach the port and
// nothing else does. A stop of one kind leaves the other running.
TEST(Network, OneJobAtATimeWhateverTheOrderOfTheRequests)
{
    // Dwells long enough that the other clients' requests come while the job
    // runs, on a loaded machine too.
    const std::string sweep = "FREQ:STAR 700 MHZ;STOP 704 MHZ;:SWE:POIN 5;DWEL 100 MS;:FREQ:MODE SWE;:";
    const std::string list = "LIST:FREQ 700 MHZ,702 MHZ;DWEL 250 MS;:FREQ:MODE LIST;:";
    const std::vector<std::string> sweep_points = {"f700", "f700", "f701", "f702", "f703", "f704"};
    const std::vector<std::string> list_points = {"f700", "f700", "f702"};
    struct Case {
        std::string message;               // the job, then the other request, in one message
        std::vector<std::string> traffic;  // the console lines the port sees (f700 first)
    };
    // "JOB;:SECOND;:SYST:ERR?" (a common command after ";" alone).
    const auto message = [](const std::string& setup, const char* job, const std::string& second) {
        return setup + job + (second[0] == '*' ? ";" : ";:") + second + ";:SYST:ERR?\n";
    };
    std::vector<Case> cases;
    for (const char* second : {"HOP ON", "INIT", "INIT:CONT ON", "FREQ 900 MHZ", "PLL:R 4000", "ROSC:FREQ 0.27 MHZ",
                               "FREQ:OFFS 1 MHZ", "PLL:CONF 74", "PLL:PUMP 50", "*RST"}) {
        cases.push_back({message(sweep, "INIT", second), sweep_points});
        cases.push_back({message(list, "INIT", second), list_points});
    }
    for (const char* second : {"INIT", "INIT:CONT ON", "FREQ 900 MHZ", "PLL:R 4000", "HOP:SIZE 2 MHZ", "*RST"})
        cases.push_back({message(sweep, "HOP ON", second), {}});
    for (const Case& c : cases) {
        Service service(sim_u, "f700\n");
        Peer scpi(service.sim.scpi_port), other(service.sim.scpi_port), rig(service.sim.rigctl_port);
        EXPECT_EQ(scpi.ask(c.message), "-221,\"Settings conflict\"\n") << c.message;
        EXPECT_EQ(rig.ask("F 710000000\n"), "RPRT -9\n") << c.message;
        EXPECT_EQ(other.ask("PLL:R 50;:SYST:ERR?\n"), "-221,\"Settings conflict\"\n") << c.message;
        if (c.traffic.empty()) {
            // The hop test: HOP OFF ends it, at once answered, and nothing
            // of the other requests was done.
            EXPECT_EQ(scpi.ask("ABOR;:HOP OFF;*OPC?;:SYST:ERR?\n"), "1;0,\"No error\"\n") << c.message;
            for (int i = 0; i < 200 && other.ask("HOP?\n") != "0\n"; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(other.ask("HOP?;:HOP:SIZE?;:PLL:R?;:STAT:OPER:COND?\n"), "0;0.0000000000E+00;107;0\n")
                << c.message;
            service.stop();
            continue;
        }
        // HOP OFF stops no sweep: *OPC? answers when its one pass ended.
        EXPECT_EQ(scpi.ask("HOP OFF;*OPC?;:SYST:ERR?;:PLL:R?;:FREQ:OFFS?\n"),
                  "1;0,\"No error\";107;0.0000000000E+00\n")
            << c.message;
        EXPECT_EQ(service.stop(), console_traffic(sim_u, c.traffic)) << c.message;
    }
}

// The console's own hop test is the console's: HOP OFF from a client is
// refused (its key ends it), and the test goes on.
TEST(Network, HopOffDoesNotEndTheConsolesOwnHopTest)
{
    NetSim sim(sim_u);
    Peer scpi(sim.scpi_port);
    sim.console("f700\nh1\n");
    for (int i = 0; i < 200 && scpi.ask("HOP?\n") != "1\n"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(scpi.ask("HOP OFF;:SYST:ERR?;:HOP?\n"), "-221,\"Settings conflict\";1\n");
    sim.console("q\n");  // the key: the test ends, then the run
    sim.close_console();
    EXPECT_EQ(sim.finish(), 0);
}

// Every event of a job says who started it, a set refused meanwhile as well.
TEST(Network, EveryEventOfAJobSaysWhoStartedIt)
{
    Service service(sim_u, "f700\n");
    Peer scpi(service.sim.scpi_port), watcher(service.sim.scpi_port), rig(service.sim.rigctl_port);
    ASSERT_EQ(watcher.ask("SYST:CHAN?\n"), "\"\"\n");
    // Answered: the list holds the boards from here (400 ms of dwells).
    EXPECT_EQ(scpi.ask("LIST:FREQ 701 MHZ,702 MHZ,703 MHZ,704 MHZ;DWEL 100 MS;:FREQ:MODE LIST;:INIT;:SYST:ERR?\n"),
              "0,\"No error\"\n");
    EXPECT_EQ(rig.ask("F 650000000\n"), "RPRT -9\n");
    EXPECT_EQ(scpi.ask("*OPC?\n"), "1\n");
    std::vector<std::string> by;
    for (std::string e; (e = watcher.ask("SYST:CHAN?\n")) != "\"\"\n" && by.size() < 10;)
        by.push_back(e.substr(e.find("by="), e.find(' ', e.find("by=")) - e.find("by=")));
    EXPECT_EQ(by, std::vector<std::string>(4, "by=network"));
    service.stop();
}

// A continuous list runs until ABOR from any client or a signal: sets are
// busy meanwhile, gets are served, and it ends between points, never inside
// one: the trace is whole points, each the console's line (a signal's
// status 128+n, as in the hop test).
TEST(Network, ContinuousSweepEndsAtAbortOrASignalBetweenPoints)
{
    // 701 and 702 MHz load other N each time: every point sends the same
    // number of bytes, so whole points are a length.
    const auto lines_for = [](size_t k) {
        std::vector<std::string> lines{"f700"};
        for (size_t i = 0; i < k; ++i)
            lines.push_back(i % 2 ? "f702" : "f701");
        return lines;
    };
    const size_t base = console_traffic(sim_u, lines_for(0)).size();
    const size_t point = console_traffic(sim_u, lines_for(1)).size() - base;
    ASSERT_EQ(console_traffic(sim_u, lines_for(3)).size(), base + 3 * point);
    for (const int sig : {0, SIGTERM, SIGINT}) {
        Service service(sim_u, "f700\n");
        Peer scpi(service.sim.scpi_port), other(service.sim.scpi_port);
        Peer rig(service.sim.rigctl_port);
        ASSERT_EQ(scpi.ask("LIST:FREQ 701 MHZ,702 MHZ;DWEL 2 MS;:FREQ:MODE LIST;:INIT:CONT ON;:SYST:ERR?\n"),
                  "0,\"No error\"\n");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(other.ask("STAT:OPER:COND?;*OPC?;:FREQ 650 MHZ;:SYST:ERR?\n"), "8;1;-221,\"Settings conflict\"\n");
        EXPECT_EQ(rig.ask("F 650000000\n"), "RPRT -9\n");
        EXPECT_EQ(rig.ask("f\n").substr(0, 2), "70");
        std::vector<test::Access> trace;
        if (sig == 0) {
            EXPECT_EQ(other.ask("ABOR;:INIT:CONT?\n"), "0\n");
            std::string cond;
            for (int i = 0; i < 100 && (cond = scpi.ask("STAT:OPER:COND?\n")) != "0\n"; ++i)
                std::this_thread::sleep_for(5ms);
            EXPECT_EQ(cond, "0\n");
            trace = service.stop();
        } else {
            kill(service.sim.pid_, sig);
            EXPECT_EQ(service.sim.finish(), 128 + sig);
            trace = service.sim.trace();
        }
        ASSERT_GT(trace.size(), base + 4 * point) << sig;
        ASSERT_EQ((trace.size() - base) % point, 0u) << sig << ": a point was cut";
        EXPECT_EQ(trace, console_traffic(sim_u, lines_for((trace.size() - base) / point))) << sig;
    }
}

// At an interactive console a key ends a hop test or a sweep a client
// started, as it ends the h command's, and the console goes on.
TEST(Network, KeyAtTheTerminalEndsARemoteHopTestOrSweep)
{
    struct Case {
        const char* start;
        const char* state;  // its query
        const char* running;
    };
    const Case cases[] = {
        {"HOP:SIZE 1MHZ;:HOP ON", "HOP?", "1"},
        {"LIST:FREQ 701MHZ,702MHZ;DWEL 5MS;:FREQ:MODE LIST;:INIT:CONT ON", "STAT:OPER:COND?", "8"},
    };
    for (const Case& k : cases)
        for (const char* term : {"dumb", "xterm"}) {
            test::PtyChild c(sim_u, {"--scpi", "0"}, term);
            ASSERT_TRUE(c.read_until("*>")) << c.seen;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(c.seen, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << c.seen;
            const int port = std::stoi(m[1]);
            Peer scpi(port);
            EXPECT_EQ(scpi.ask(std::string(k.start) + ";:SYST:ERR?\n"), "0,\"No error\"\n");
            c.pump(300ms);
            const std::string query = std::string(k.state) + "\n";
            EXPECT_EQ(scpi.ask(query), std::string(k.running) + "\n") << term;
            ASSERT_TRUE(c.send(" "));
            std::string state;
            for (int i = 0; i < 100 && (state = scpi.ask(query)) != "0\n"; ++i)
                c.pump(10ms);
            EXPECT_EQ(state, "0\n") << term << " " << k.start << ": the key did not end it";
            c.pump(200ms);
            ASSERT_TRUE(c.send("f700\r"));
            EXPECT_TRUE(c.read_until("new frequency: 700.000000MHz")) << term << c.seen;
            ASSERT_TRUE(c.send("q\r"));
            EXPECT_EQ(c.wait(), 0) << term;
        }
}

// --- the browser panel, --http

// The panel's answers to requests, checked before anything else: a Host the
// program does not answer to (DNS rebinding) is 421, only GET and HEAD
// exist, a head over the cap is 431 even when it comes in one piece; every
// response has the security headers.
// One request to the panel's port: the whole response.
std::string http_exchange(int port, const std::string& request)
{
    Peer p(port);
    p.send_all(request);
    std::string got;
    while (!p.closed && got.size() < 1000000) {
        const std::string more = p.receive_some();
        if (more.empty() && p.closed)
            break;
        got += more;
        if (more.empty() && got.find("\r\n\r\n") != std::string::npos)
            break;
    }
    return got;
}

TEST(Panel, RequestsAreCheckedBeforeAnything)
{
    NetSim sim(sim_u, {"--http", "127.0.0.1:0"});
    ASSERT_NE(sim.http_port, 0) << sim.err;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(sim.http_port) + "\r\n";
    EXPECT_NE(sim.err.find("http listening on 127.0.0.1:" + std::to_string(sim.http_port) + ", open http://127.0.0.1:" +
                           std::to_string(sim.http_port) + "/\n"),
              std::string::npos)
        << sim.err;
    struct Case {
        std::string request;
        const char* status;
        const char* body;  // a part of it
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "<script src=\"/panel.js\""},
        {"GET /panel.js HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "new WebSocket"},
        {"GET /lxi/identification HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK",
         "<Model>TIRELK-U</Model>"},
        {"HEAD / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", ""},
        {"GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(sim.http_port) + "\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request", ""},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET / HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nf=1", "HTTP/1.1 405 Method Not Allowed", ""},
        {"GET /nothing HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", ""},
        {"GET / HTTP/1.1\r\n" + host + std::string(9000, 'b'), "HTTP/1.1 431 Request Header Fields Too Large", ""},
        {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
    };
    for (const Case& c : cases) {
        const std::string got = http_exchange(sim.http_port, c.request);
        const std::string what = c.request.substr(0, 40);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status) << what;
        for (const char* h : {"Cache-Control: no-store\r\n", "X-Frame-Options: DENY\r\n", "Referrer-Policy: no-referrer\r\n",
                              "Content-Security-Policy: default-src 'none'; script-src 'self';"})
            EXPECT_NE(got.find(h), std::string::npos) << what << ": " << h;
        EXPECT_NE(got.find(c.body), std::string::npos) << what;
    }
    const std::string idn = [&] {
        Peer p(sim.http_port);
        p.send_all("GET /lxi/identification HTTP/1.1\r\n" + host + "\r\n");
        return p.receive(30);
    }();
    EXPECT_NE(idn.find("<InstrumentAddressString>TCPIP::127.0.0.1::" + std::to_string(sim.scpi_port) + "::SOCKET<"),
              std::string::npos)
        << idn;
}

// The WebSocket is the page's own: another origin, none, or an old version
// gets no socket, even on loopback; the key's answer is RFC 6455's.
TEST(Panel, SocketOnlyForThePagesOwnOrigin)
{
    NetSim sim(sim_u, {"--http", "127.0.0.1:0"});
    const std::string own = "http://127.0.0.1:" + std::to_string(sim.http_port);
    for (const std::string& origin : {std::string("http://attacker.example"), std::string(), own + ".evil",
                                      "http://localhost:" + std::to_string(sim.http_port)})
        EXPECT_EQ(test::WsPeer(sim.http_port, origin).status, "HTTP/1.1 403 Forbidden") << origin;
    test::WsPeer ok(sim.http_port, own);
    EXPECT_EQ(ok.status, "HTTP/1.1 101 Switching Protocols");
    EXPECT_NE(ok.response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
        << ok.response;
    EXPECT_NE(ok.next_with("\"type\":\"hello\"").find("\"idn\":\"tirelk,TIRELK-U,"), std::string::npos);
    // A page on localhost is its own origin there.
    test::WsPeer local(sim.http_port, "http://localhost:" + std::to_string(sim.http_port),
                       "localhost:" + std::to_string(sim.http_port));
    EXPECT_EQ(local.status, "HTTP/1.1 101 Switching Protocols");
}

// Every set made on the page is the console line's (the same port
// traffic); a refusal says the range and changes nothing; a set made by a
// rigctl client is pushed to the page at once.
TEST(Panel, PageSetsGiveTheConsoleLinesPortTraffic)
{
    Service service(sim_u, "f700\n");
    NetSim& sim = service.sim;
    ASSERT_NE(sim.http_port, 0);
    test::WsPeer page(sim.http_port, "http://127.0.0.1:" + std::to_string(sim.http_port));
    page.send_text("token -");
    ASSERT_NE(page.next_with("\"type\":\"hello\""), "");
    ASSERT_NE(page.next_with("\"by\":\"start\",\"state\":{\"freq\":\"700\""), "");
    const std::pair<const char*, const char*> sets[] = {
        {"freq 700500000", "freq"}, {"set offset -500000", "offset"}, {"set R 100", "R"},
        {"set C 74", "C"},          {"set crystal 10500000", "crystal"}, {"set pump 50", "pump"},
    };
    for (const auto& [message, what] : sets) {
        page.send_text(message);
        const std::string r = page.next_with("\"type\":\"result\"");
        EXPECT_NE(r.find("\"what\":\"" + std::string(what) + "\",\"result\":\"done\""), std::string::npos) << r;
    }
    page.send_text("freq 5");
    const std::string refused = page.next_with("\"type\":\"result\"");
    EXPECT_NE(refused.find("\"result\":\"refused\",\"value\":5.0000000000000004e-06,\"min\":"), std::string::npos)
        << refused;
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("F 701000000\n"), "RPRT 0\n");
    const std::string pushed = page.next_with("\"by\":\"network\",\"state\":{\"freq\":\"701\"");
    EXPECT_NE(pushed.find("\"writes\":\""), std::string::npos) << pushed;
    EXPECT_EQ(pushed.find("\"writes\":\"\""), std::string::npos) << "the re-tune's writes are missing";
    EXPECT_EQ(service.stop(), console_traffic(sim_u, {"f700", "f700.5", "o-0.5", "r100", "c4a", "x10.5", "i50", "f701"}));
}

// The page under the same rule: a list it starts holds the boards from its
// answer on, for the next message of the same segment too; the list's
// points all reach the port, and nothing else does.
TEST(Panel, AJobHoldsTheBoardsForTheRestOfTheSegment)
{
    Service service(sim_u, "f700\n");
    NetSim& sim = service.sim;
    test::WsPeer page(sim.http_port, "http://127.0.0.1:" + std::to_string(sim.http_port));
    page.send_text("token -");
    ASSERT_NE(page.next_with("\"by\":\"start\""), "");
    page.send_texts({"list start 40 701000000 702000000", "set R 4000", "freq 900000000", "hop start 1000000"});
    EXPECT_NE(page.next_with("\"what\":\"list\",\"result\":\"done\""), "");
    for (const char* what : {"R", "freq", "hop"}) {
        const std::string r = page.next_with("\"what\":\"" + std::string(what) + "\"");
        EXPECT_NE(r.find("\"result\":\"busy\""), std::string::npos) << r;
    }
    ASSERT_NE(page.next_with("\"sweep\":false", 5000ms), "");
    EXPECT_EQ(service.stop(), console_traffic(sim_u, {"f700", "f701", "f702"}));
}

// A page is sent the newest state at most about 60 times a second, however
// fast the re-tunes come (the 1 ms hop test makes about 1000): the events say
// how many each stands for, and the last state of a burst arrives before
// anything newer.
TEST(Panel, ABurstReachesThePageAsItsNewestStateAtScreenRate)
{
    Service service(sim_u, "r22\nf2000\n");  // R 22: dwells of 1 ms
    NetSim& sim = service.sim;
    test::WsPeer page(sim.http_port, "http://127.0.0.1:" + std::to_string(sim.http_port));
    // "seq":N,"lost":M: the event's number, and how many it stands for
    const std::regex numbered("\"seq\":([0-9]+),\"lost\":([0-9]+),");
    auto seq = [&](const std::string& m) {
        std::smatch g;
        return std::regex_search(m, g, numbered) ? std::stoll(g[1]) : -1;
    };
    page.send_text("token -");
    ASSERT_NE(page.next_with("\"by\":\"start\""), "");
    const auto t0 = Clock::now();
    page.send_text("hop start 1000000");
    ASSERT_NE(page.next_with("\"what\":\"hop\",\"result\":\"done\""), "");
    int changes = 0, standing_for_more = 0;
    for (const auto until = t0 + 1500ms; Clock::now() < until;) {
        const test::WsPeer::Frame f = page.next(200ms);
        if (f.opcode == 1 && f.payload.find("\"type\":\"change\"") != std::string::npos) {
            ++changes;
            standing_for_more += f.payload.find("\"lost\":0,") == std::string::npos;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LE(changes, static_cast<int>(seconds * 60) + 10) << "in " << seconds << " s";
    EXPECT_GT(standing_for_more, 0) << "no event said what it stood for";
    page.send_text("hop stop");
    // Until quiet again: the hop test's last state has come, and a set now
    // is sent at once, numbered right after it.
    std::string last;
    bool ended = false;
    for (test::WsPeer::Frame f; (f = page.next(300ms)).opcode == 1;) {
        ended = ended || f.payload.find("\"hop\":false") != std::string::npos;
        if (f.payload.find("\"type\":\"change\"") != std::string::npos)
            last = f.payload;
    }
    ASSERT_TRUE(ended);
    ASSERT_GE(seq(last), 1) << last;
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("F 2001000000\n"), "RPRT 0\n");
    const std::string set = page.next_with("\"by\":\"network\",\"state\":{\"freq\":\"2001\"");
    EXPECT_EQ(seq(set), seq(last) + 1) << last << "\n" << set;
    service.stop();
}

// Off loopback a token is printed with the URL, in its fragment; the page
// must give it first: a wrong or missing one closes the socket with nothing
// told.
TEST(Panel, OffLoopbackTheTokenComesFirst)
{
    NetSim sim(sim_u, {"--http", "0.0.0.0:0"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sim.err, m, std::regex("http listening on 0\\.0\\.0\\.0:([0-9]+), open http://[^/]+:([0-9]+)/#token=([0-9a-f]{32})\n")))
        << sim.err;
    const int port = std::stoi(m[1]);
    const std::string token = m[3];
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    for (const std::string& first : {std::string("token ") + std::string(32, '0'), std::string("token -"),
                                     std::string("freq 700000000"), "token " + token.substr(0, 31)}) {
        test::WsPeer page(port, origin);
        ASSERT_EQ(page.status, "HTTP/1.1 101 Switching Protocols");
        page.send_text(first);
        const test::WsPeer::Frame f = page.next();
        EXPECT_EQ(f.opcode, 8) << first << ": " << f.payload;  // closed, no hello
        EXPECT_EQ(f.payload.substr(0, 2), std::string("\x03\xf0")) << first;  // 1008
    }
    test::WsPeer page(port, origin);
    page.send_text("token " + token);
    EXPECT_NE(page.next_with("\"type\":\"hello\""), "");
    page.send_text("freq 700000000");
    EXPECT_NE(page.next_with("\"result\":\"done\""), "");
}

// --http-host: a DNS name of the computer's own, lowercased as browsers send
// it, is in the printed URL and answered; other names still get 421.
TEST(Panel, NamesGivenOnTheCommandLineAreAnswered)
{
    NetSim sim(sim_u, {"--http", "0.0.0.0:0", "--http-host", "Synth.Lab.example", "--http-host", "[fd00::5]"});
    ASSERT_NE(sim.http_port, 0) << sim.err;
    const std::string p = std::to_string(sim.http_port);
    EXPECT_NE(sim.err.find(", open http://synth.lab.example:" + p + "/#token="), std::string::npos) << sim.err;
    for (const auto& [name, status] : {std::pair{"synth.lab.example", "HTTP/1.1 200 OK"}, {"[fd00::5]", "HTTP/1.1 200 OK"},
                                       {"lab.example", "HTTP/1.1 421 Misdirected Request"}}) {
        const std::string got = http_exchange(sim.http_port, "GET / HTTP/1.1\r\nHost: " + std::string(name) + ":" + p + "\r\n\r\n");
        EXPECT_EQ(got.substr(0, got.find("\r\n")), status) << name;
    }
    for (const char* bad : {"synth lab", "", "-x", "a/b"}) {
        const test::Outcome o = test::run_program(sim_u, {"--http", "0", "--http-host", bad}, "");
        EXPECT_EQ(o.status, 2) << bad;
        EXPECT_EQ(o.err, "tirelku-sim: bad --http-host value '" + std::string(bad) +
                             "': give a name of this computer as a URL has it, e.g. synth.lab.example\n");
    }
}

// --http-token-file: the token is made into a new file of mode 600 and the
// next run takes it from there (a bookmark outlives a restart); a file
// others may read, or one that holds no token, ends the run before it starts.
TEST(Panel, TokenFileKeepsTheUrlAcrossRuns)
{
    const std::string file = test::temp_path("token");
    std::remove(file.c_str());
    const std::regex url("open http://[^/]+/#token=([0-9a-f]{32})\n");
    std::string first;
    for (int run = 0; run < 2; ++run) {
        NetSim sim(sim_u, {"--http", "0.0.0.0:0", "--http-token-file", file});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(sim.err, m, url)) << sim.err;
        if (run == 0)
            first = m[1];
        EXPECT_EQ(m[1], first) << "run " << run;
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const test::Outcome text = test::run_program("/bin/cat", {file}, "");
    EXPECT_EQ(text.out, first + "\n");

    const std::pair<const char*, const char*> bad[] = {
        {"0644", "must be a file only its owner may read and write (chmod 600)"},
        {"short", "holds no token: one line of 32 to 128 letters, digits, - or _"},
    };
    for (const auto& [what, message] : bad) {
        if (std::string(what) == "0644")
            chmod(file.c_str(), 0644);
        else
            test::run_program("/bin/sh", {"-c", "printf 'abc\\n' >" + file + "; chmod 600 " + file}, "");
        const test::Outcome o = test::run_program(sim_u, {"--http", "0.0.0.0:0", "--http-token-file", file}, "");
        EXPECT_EQ(o.status, 2) << what;
        EXPECT_EQ(o.err, "tirelku-sim: http: token file '" + file + "' " + message + "\n") << what;
    }
    std::remove(file.c_str());
}

// A page of any site may POST to a loopback port without asking (a "simple"
// request): its head is refused and its body would be run as lines. A line
// port closes a connection whose first line is HTTP's with nothing run, and
// says so once a second however often a page tries.
TEST(Hostile, AWebPagesRequestToALinePortRunsNothing)
{
    NetSim sim(sim_u);
    const auto start = Clock::now();
    const std::string heads[] = {
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://other.example\r\nContent-Type: text/plain\r\n\r\n",
        "POST /" + std::string(3000, 'a') + " HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n",  // an overlong first line
        "Origin: https://other.example\r\n",
        "PUT http://127.0.0.1/ HTTP/1.1\r\n",
    };
    int tries = 0;
    for (const auto& [port, body] : {std::pair{sim.rigctl_port, "F 712345678\n"}, {sim.scpi_port, "FREQ 712.345678 MHZ\n"}}) {
        for (const std::string& head : heads) {
            Peer page(port);
            page.send_all(head + body);
            EXPECT_EQ(page.receive(100), "") << head.substr(0, 40);
            EXPECT_TRUE(page.closed) << head.substr(0, 40);
            ++tries;
        }
    }
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("f\n"), "650000000\n");
    Peer scpi(sim.scpi_port);
    EXPECT_EQ(scpi.ask("FREQ?\n"), "6.5000000000E+08\n");
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    sim.pump(50);
    const std::string note = "closed a connection that sent an HTTP request (a web page's?): nothing it sent was run";
    size_t notes = 0;
    for (size_t at = sim.err.find(note); at != std::string::npos; at = sim.err.find(note, at + 1))
        ++notes;
    EXPECT_GE(notes, 1u) << sim.err;
    EXPECT_LE(notes, static_cast<size_t>(seconds + 1)) << tries << " tries in " << seconds << " s: " << sim.err;
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Off loopback, connections that send nothing and come back whenever they
// are closed never keep the owner's page out: they hold a few places only,
// and a newer one takes the place of the one that said least.
TEST(Panel, SilentConnectionsNeverKeepTheOwnerOut)
{
    NetSim sim(sim_u, {"--http", "0.0.0.0:0"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sim.err, m, std::regex("http listening on 0\\.0\\.0\\.0:([0-9]+), open http://[^/]+/#token=([0-9a-f]{32})\n")))
        << sim.err;
    const int port = std::stoi(m[1]);
    const std::string token = m[2];
    std::atomic<bool> stop{false};
    std::atomic<long> reopened{0};
    std::thread crowd([&] {
        std::vector<int> fds;
        for (int i = 0; i < 16; ++i)
            fds.push_back(test::connect_loopback(port));
        while (!stop) {
            std::vector<pollfd> p;
            for (const int fd : fds)
                p.push_back({fd, POLLIN, 0});
            poll(p.data(), p.size(), 10);
            for (size_t i = 0; i < fds.size(); ++i) {
                char b[256];
                if (fds[i] >= 0 && !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (fds[i] >= 0 && recv(fds[i], b, sizeof b, MSG_DONTWAIT) > 0)
                    continue;
                if (fds[i] >= 0)
                    close(fds[i]);
                fds[i] = test::connect_loopback(port);
                ++reopened;
            }
        }
        for (const int fd : fds)
            if (fd >= 0)
                close(fd);
    });
    // The crowd fills its places and more before the owner comes.
    for (const auto end = Clock::now() + 3s; reopened < 16 && Clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    int got_in = 0;
    for (int i = 0; i < 30; ++i) {
        test::WsPeer page(port, "http://127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(page.status, "HTTP/1.1 101 Switching Protocols") << i;
        page.send_text("token " + token);
        const bool in = page.next_with("\"type\":\"hello\"") != "";
        EXPECT_TRUE(in) << i;
        got_in += in;
    }
    stop = true;
    crowd.join();
    EXPECT_EQ(got_in, 30) << reopened << " silent connections reopened";
    EXPECT_GT(reopened, 16);
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Browsers lower-case the host name and leave out a port that is the
// scheme's own: this computer's name with capitals is answered as the URL
// printed with it. (The computer's name is set in a namespace of the
// program's own; without the privilege for one the test says so.)
TEST(Panel, TheComputersNameIsAnsweredWhateverItsCase)
{
    NetSim sim(sim_u, {"--http", "0.0.0.0:0"}, [] {
        if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0)
            _exit(77);
        if (sethostname("MixedCase-Pi", 12) != 0)
            _exit(77);
    });
    if (sim.http_port == 0)
        GTEST_SKIP() << "no UTS namespace for the program here";
    const std::string p = std::to_string(sim.http_port);
    EXPECT_NE(sim.err.find("open http://MixedCase-Pi:" + p + "/#token="), std::string::npos) << sim.err;
    for (const auto& [name, status] : {std::pair{"mixedcase-pi", "HTTP/1.1 200 OK"}, {"MIXEDCASE-PI.local", "HTTP/1.1 200 OK"},
                                       {"LocalHost", "HTTP/1.1 200 OK"}, {"mixedcase-pi.example", "HTTP/1.1 421 Misdirected Request"}}) {
        const std::string got = http_exchange(sim.http_port, "GET / HTTP/1.1\r\nHost: " + std::string(name) + ":" + p + "\r\n\r\n");
        EXPECT_EQ(got.substr(0, got.find("\r\n")), status) << name;
    }
    test::WsPeer page(sim.http_port, "http://mixedcase-pi:" + p, "mixedcase-pi:" + p);
    EXPECT_EQ(page.status, "HTTP/1.1 101 Switching Protocols");
}

// A token file that is not a regular file (a FIFO would block the start in
// open() for good) ends the run at once with its one line.
TEST(Panel, TokenFileThatIsNoFileEndsTheRunAtOnce)
{
    const std::string fifo = test::temp_path("token-fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/")}) {
        const test::Outcome o = test::run_program(
            "/usr/bin/timeout", {"10", sim_u, "--http", "0.0.0.0:0", "--http-token-file", path}, "");
        EXPECT_EQ(o.status, 2) << path;
        EXPECT_EQ(o.err, "tirelku-sim: http: token file '" + path + "' is not a regular file\n") << path;
    }
    std::remove(fifo.c_str());
}

// An open page is pinged; one that answers stays however long it only
// watches, one that does not (a tab that is gone) is closed and frees its
// place within the ping's interval and timeout.
TEST(Panel, APageThatDoesNotAnswerPingsGivesItsPlace)
{
    NetSim sim(sim_u, {"--http", "127.0.0.1:0"});
    ASSERT_NE(sim.http_port, 0) << sim.err;
    const std::string origin = "http://127.0.0.1:" + std::to_string(sim.http_port);
    test::WsPeer live(sim.http_port, origin), gone(sim.http_port, origin);
    gone.answer_pings = false;
    ASSERT_NE(live.next_with("\"type\":\"hello\""), "");
    ASSERT_NE(gone.next_with("\"type\":\"hello\""), "");
    const auto start = Clock::now();
    test::WsPeer::Frame f;
    while (!gone.closed() && Clock::now() - start < 20s) {
        f = gone.next(100ms);
        live.next(100ms);  // answers its pings as a browser does
    }
    const auto closed_after = Clock::now() - start;
    EXPECT_TRUE(gone.closed());
    EXPECT_GE(gone.pings, 1);
    EXPECT_LE(closed_after, 16s);
    EXPECT_GE(closed_after, 9s);
    // The live one answered the same pings and still hears the changes.
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("F 700000000\n"), "RPRT 0\n");
    EXPECT_NE(live.next_with("\"freq\":\"700\"", 3000ms), "");
    EXPECT_GE(live.pings, 1);
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// With TRIG:SOUR BUS a list waits at each point for a trigger (*TRG or
// TRIG): one point per trigger, each the console's f line; a trigger with
// nothing armed is ignored (-211); *OPC? answers once the last point is made.
TEST(Network, BusTriggeredListStepsAPointAtEachTrigger)
{
    NetSim sim(sim_u);
    Peer scpi(sim.scpi_port);
    EXPECT_EQ(scpi.ask("*TRG;SYST:ERR?;:TRIG:SOUR?\n"), "-211,\"Trigger ignored\";IMM\n");
    EXPECT_EQ(scpi.ask("FREQ:MODE LIST;:LIST:FREQ 700 MHZ,701 MHZ,702 MHZ;:TRIG:SOUR BUS;SOUR?;:INIT;*TRG\n"), "BUS\n");
    auto at = [&](const std::string& want) {
        for (const auto end = Clock::now() + 3s; Clock::now() < end;)
            if (scpi.ask("FREQ?\n") == want + "\n")
                return true;
        return false;
    };
    ASSERT_TRUE(at("7.0000000000E+08"));
    EXPECT_EQ(scpi.ask("STAT:OPER:COND?;:TRIG:SOUR IMM;:SYST:ERR?\n"), "8;-221,\"Settings conflict\"\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(scpi.ask("FREQ?\n"), "7.0000000000E+08\n") << "no step without a trigger";
    scpi.send_all("*TRG\n");
    ASSERT_TRUE(at("7.0100000000E+08"));
    EXPECT_EQ(scpi.ask("TRIG;*OPC?;:FREQ?;:STAT:OPER:COND?\n"), "1;7.0200000000E+08;0\n");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(sim.trace(), console_traffic(sim_u, {"f700", "f701", "f702", "q"}));
}

// *SAV keeps the setup in the state directory as the console lines that
// make it; *RCL, in a later run, re-tunes exactly as those lines would.
// Without a state directory, or with one that cannot be written, -250;
// nothing saved there, -224; 10 and up, -222.
TEST(Network, SavedSetupsAreTheConsoleLinesAndOutliveTheRun)
{
    const std::string dir = test::temp_path("state");
    test::run_program("/bin/rm", {"-rf", dir}, "");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The pump's line changes C's pump bits: the C saved is the one in force.
    const std::vector<std::string> want = {"x10.5", "r100", "c46", "i50", "o-0.5", "f700.25"};
    {
        NetSim sim(sim_u, {"--state-dir", dir});
        sim.console("r100\nx10.5\nc4a\ni50\no-0.5\nf700.25\n");
        ASSERT_TRUE(sim.wait_out("new frequency: 700.250000MHz")) << sim.out;
        Peer scpi(sim.scpi_port);
        EXPECT_EQ(scpi.ask("*SAV 3;*SAV 10;*RCL 4;*RCL;SYST:ERR:ALL?\n"),
                  "-222,\"Data out of range\",-224,\"Illegal parameter value\",-109,\"Missing parameter\"\n");
        EXPECT_EQ(test::read_file(dir + "/setup-3"), "x10.5\nr100\nc46\ni50\no-0.5\nf700.25\n");
        EXPECT_NE(access((dir + "/.setup-3.new").c_str(), F_OK), 0) << "the file written beside it is renamed";
        sim.console("q\n");
        EXPECT_EQ(sim.finish(), 0);
    }
    {
        NetSim sim(sim_u, {"--state-dir", dir});
        Peer scpi(sim.scpi_port);
        // A file edited to hold another console command: refused, nothing run.
        test::run_program("/bin/sh", {"-c", "printf 'h1\\n' >" + dir + "/setup-5"}, "");
        EXPECT_EQ(scpi.ask("*RCL 5;SYST:ERR?\n"), "-224,\"Illegal parameter value\"\n");
        EXPECT_EQ(scpi.ask("*RCL 3;SYST:ERR?;:FREQ?\n"), "0,\"No error\";7.0025000000E+08\n");
        sim.console("q\n");
        EXPECT_EQ(sim.finish(), 0);
        const std::vector<test::Access> start = console_traffic(sim_u, {});
        const std::vector<test::Access> t = sim.trace();
        std::vector<std::string> lines = want;
        lines.push_back("q");  // the console's own last line re-tunes too
        EXPECT_EQ(t, console_traffic(sim_u, lines)) << "the recall's traffic is the lines'";
        EXPECT_GT(t.size(), start.size());
    }
    {
        NetSim none(sim_u);
        Peer scpi(none.scpi_port);
        EXPECT_EQ(scpi.ask("*SAV 1;SYST:ERR?\n"), "-250,\"Mass storage error\"\n");
    }
    {
        NetSim sim(sim_u, {"--state-dir", dir});
        test::run_program("/bin/rm", {"-rf", dir}, "");
        Peer scpi(sim.scpi_port);
        EXPECT_EQ(scpi.ask("*SAV 2;SYST:ERR?\n"), "-250,\"Mass storage error\"\n");
        sim.pump(50);
        EXPECT_NE(sim.err.find("tirelku-sim: cannot save setup 2: cannot write '" + dir + "/.setup-2.new'"),
                  std::string::npos) << sim.err;
    }
}

// lxi-tools and pymeasure, as lab scripts use them.
TEST(RealClients, LxiAndPymeasure)
{
    Service service(sim_u);
    const std::string port = std::to_string(service.sim.scpi_port);
    auto lxi = [&](const std::string& command) {
        return test::run_program("/usr/bin/timeout", {"10", "/usr/bin/lxi", "scpi", "-r", "-a", "127.0.0.1", "-p", port, command}, "").out;
    };
    EXPECT_EQ(lxi("*IDN?"), "tirelk,TIRELK-U,0," TIRELK_VERSION "\n");
    EXPECT_EQ(lxi("FREQ 700.5 MHZ"), "");
    EXPECT_EQ(lxi("FREQ?"), "7.0050000000E+08\n");
    EXPECT_EQ(lxi("OUTP?"), "1\n");
    EXPECT_EQ(lxi("*STB?"), "0\n");
    const std::string script =
        "from pymeasure.adapters import VISAAdapter\n"
        "from pymeasure.instruments import Instrument\n"
        "a = VISAAdapter('TCPIP0::127.0.0.1::" + port + "::SOCKET', visa_library='@py', read_termination='\\n')\n"
        "i = Instrument(a, 'synthesizer')\n"
        "print(i.id)\n"
        "i.write('FREQ 0.7012 GHZ')\n"
        "print(i.ask('FREQ?').strip())\n"
        "print(i.ask('FREQ? MIN').strip())\n"
        "print(i.ask('SYST:ERR:ALL?').strip())\n";
    const test::Outcome o = test::run_program(debian_python, {"-c", script}, "");
    EXPECT_EQ(o.out, "tirelk,TIRELK-U,0," TIRELK_VERSION "\n7.0120000000E+08\n4.0315000000E+08\n0,\"No error\"\n") << o.err;
    EXPECT_EQ(service.stop(), console_traffic(sim_u, {"f700.5", "f701.2"}));
}

// Half-grid ties, where a request is as far from two grid points: the
// console line, a rigctl set in Hz and an SCPI set in GHz of the same decimal
// give the same port traffic.
TEST(RealClients, HalfGridTiesGiveOnePortTrafficOnEveryPath)
{
    for (const std::string& program : {sim_u, sim_v}) {
        // R 107: a 0.1 MHz grid on both boards, so every tie is a short decimal.
        std::vector<std::string> console{"r107"}, rig, scpi;
        // Across the board's N range (U 4032..262143, V 40..65536).
        const long first = program == sim_u ? 4040 : 400, step = program == sim_u ? 811 : 200;
        for (int n = -1; n < 300; ++n) {
            // 532.75 first: dividing the parsed double once loaded N 5327 for it, not 5328.
            const long tenths = n < 0 ? 5327 : first + n * step;  // ties at k x 0.1 MHz + 0.05
            const long hz = tenths * 100000 + 50000;
            char mhz[64], ghz[64];
            std::snprintf(mhz, sizeof mhz, "%ld.%06ld", hz / 1000000, hz % 1000000);
            std::snprintf(ghz, sizeof ghz, "%ld.%09ld", hz / 1000000000, hz % 1000000000);
            console.push_back(std::string("f") + mhz);
            rig.push_back("F " + std::to_string(hz) + "\n");
            scpi.push_back(std::string("FREQ ") + ghz + " GHZ\n");
        }
        const std::vector<test::Access> by_console = console_traffic(program, console);
        for (const bool use_rig : {true, false}) {
            Service service(program, "r107\n");
            Peer peer(use_rig ? service.sim.rigctl_port : service.sim.scpi_port);
            for (size_t i = 0; i < rig.size(); ++i) {
                if (use_rig) {
                    EXPECT_EQ(peer.ask(rig[i]), "RPRT 0\n") << rig[i];
                } else {
                    peer.send_all(scpi[i]);
                }
            }
            if (!use_rig) {
                EXPECT_EQ(peer.ask("SYST:ERR?\n"), "0,\"No error\"\n");
            }
            EXPECT_EQ(service.stop(), by_console) << program << (use_rig ? " rigctl" : " scpi");
        }
    }
}

// During the hop test gets are answered and sets refused; the console's own
// lines still end the test.
TEST(Network, HopTestAnswersGetsAndRefusesSets)
{
    NetSim sim(sim_u);
    sim.console("h1\n");
    ASSERT_TRUE(sim.wait_out("frequency hop"));
    Peer rig(sim.rigctl_port), scpi(sim.scpi_port);
    EXPECT_EQ(rig.ask("f\n"), "650000000\n");
    EXPECT_EQ(rig.ask("F 700000000\n"), "RPRT -9\n");
    EXPECT_EQ(scpi.ask("FREQ 700 MHZ;SYST:ERR?\n"), "-221,\"Settings conflict\"\n");
    sim.console("f700\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 700.000000MHz\n*>"));
    EXPECT_EQ(rig.ask("F 710000000\n"), "RPRT 0\n");
    EXPECT_EQ(scpi.ask("FREQ?\n"), "7.1000000000E+08\n");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Without a console (</dev/null as a service) the ports are served until a
// signal ends the program.
TEST(Network, EndOfConsoleInputKeepsServing)
{
    NetSim sim(sim_u);
    sim.close_console();
    std::this_thread::sleep_for(100ms);
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("F 700000000\n"), "RPRT 0\n");
    EXPECT_EQ(rig.ask("f\n"), "700000000\n");
    kill(sim.pid_, SIGTERM);
    EXPECT_EQ(sim.finish(), 128 + SIGTERM);
}

// At an interactive console a network set shows on standard error above the
// prompt, and the line being typed is drawn again after it.
TEST(Network, InteractiveConsoleShowsSetsAboveThePrompt)
{
    for (const char* term : {"xterm", "dumb"}) {
        test::PtyChild c(sim_u, {"--rigctl", "0"}, term);
        ASSERT_TRUE(c.read_until("*>")) << c.seen;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(c.seen, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << c.seen;
        const int port = std::stoi(m[1]);  // before seen grows under the match
        ASSERT_TRUE(c.send("f7"));
        ASSERT_TRUE(c.read_until("f7"));
        const size_t mark = c.seen.size();
        Peer rig(port);
        EXPECT_EQ(rig.ask("F 700000000\n"), "RPRT 0\n");
        ASSERT_TRUE(c.read_until("network set 700.000000MHz"));
        const bool editing = std::string(term) != "dumb";
        // libedit shows the prompt and the typed "f7" again; plain input shows the prompt.
        EXPECT_TRUE(c.read_until(editing ? "*>f7" : "MHz\r\n*>")) << c.seen.substr(mark);
        ASSERT_TRUE(c.send("10\r"));
        EXPECT_TRUE(c.read_until("new frequency: 710.000000MHz")) << term << c.seen.substr(mark);
        ASSERT_TRUE(c.send("q\r"));
        EXPECT_EQ(c.wait(), 0) << term;
    }
}

// A terminal nobody reads any more (a stalled ssh link) holds up the
// console's output, never the network: gets are answered while the hop test
// fills the terminal with --board lines, and the run goes on once it is read.
TEST(Network, UnreadTerminalKeepsTheNetworkServed)
{
    for (const char* term : {"dumb", "xterm"}) {
        test::PtyChild c(sim_u, {"--rigctl", "0", "--board"}, term);
        ASSERT_TRUE(c.read_until("*>")) << c.seen;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(c.seen, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << c.seen;
        const int port = std::stoi(m[1]);
        ASSERT_TRUE(c.send("r1\r"));  // no dwell: the hop test steps as fast as it can
        ASSERT_TRUE(c.read_until("accepted="));
        c.pump(300ms);
        ASSERT_TRUE(c.send("h1\r"));
        ASSERT_TRUE(c.read_until("frequency hop"));
        std::this_thread::sleep_for(1500ms);  // the terminal fills: nobody reads it
        Peer rig(port);
        const auto t0 = Clock::now();
        EXPECT_EQ(rig.ask("f\n"), "650000000\n") << term;
        EXPECT_LT(Clock::now() - t0, 1s) << term;
        EXPECT_EQ(rig.ask("F 700000000\n"), "RPRT -9\n") << term << ": the hop test has the boards";
        // Read again: the hop test ends at the key (which starts the next
        // line), the rest of the run goes on.
        const auto settle = [&] {
            for (size_t before = 0; before != c.seen.size();) {
                before = c.seen.size();
                c.pump(300ms);
            }
        };
        ASSERT_TRUE(c.send(" "));
        settle();
        ASSERT_TRUE(c.send("\r"));
        settle();
        ASSERT_TRUE(c.send("q\r"));
        settle();
        EXPECT_EQ(c.wait(5000ms), 0) << term;
    }
}

// Sets faster than once a second (Doppler tracking) are noted at most once a
// second: the first at once, the last of the rest when its second is up.
// --no-network-notes turns the notes off.
TEST(Network, RapidSetsAreNotedOnceASecond)
{
    for (const bool notes : {true, false}) {
        std::vector<std::string> args{"--rigctl", "0"};
        if (!notes)
            args.push_back("--no-network-notes");
        test::PtyChild c(sim_u, args, "xterm");
        ASSERT_TRUE(c.read_until("*>")) << c.seen;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(c.seen, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << c.seen;
        const int port = std::stoi(m[1]);
        Peer rig(port);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(rig.ask("F " + std::to_string(700000000 + i * 1000) + "\n"), "RPRT 0\n") << i;
        EXPECT_EQ(rig.ask("f\n"), "700019000\n");
        if (notes) {
            ASSERT_TRUE(c.read_until("network set 700.019000MHz (last of 19)")) << c.seen;
            const std::regex note("network set");
            EXPECT_EQ(std::distance(std::sregex_iterator(c.seen.begin(), c.seen.end(), note), std::sregex_iterator()), 2)
                << c.seen;
            EXPECT_NE(c.seen.find("network set 700.000000MHz\r\n"), std::string::npos) << c.seen;
        } else {
            std::this_thread::sleep_for(1200ms);
            ASSERT_TRUE(c.send("?\r"));
            ASSERT_TRUE(c.read_until("Available commads:"));
            EXPECT_EQ(c.seen.find("network set"), std::string::npos) << c.seen;
        }
        ASSERT_TRUE(c.send("q\r"));
        EXPECT_EQ(c.wait(), 0);
    }
}

// --- hostile clients: after each, the console and a fresh client still answer

void expect_still_serving(NetSim& sim, const std::string& line)
{
    sim.console(line + "\n");
    EXPECT_TRUE(sim.wait_out("new frequency: " + line.substr(1) + ".000000MHz\n*>", 3000ms)) << line;
    Peer fresh(sim.rigctl_port);
    EXPECT_EQ(fresh.ask("f\n"), line.substr(1) + "000000\n") << line;
    Peer scpi(sim.scpi_port);
    EXPECT_EQ(scpi.ask("*OPC?\n"), "1\n");
}

TEST(Hostile, OverlongLines)
{
    NetSim sim(sim_u);
    Peer rig(sim.rigctl_port);
    EXPECT_EQ(rig.ask("F " + std::string(5000, '7') + "\n"), "RPRT -8\n");
    EXPECT_TRUE(rig.closed_by_server());
    Peer scpi(sim.scpi_port);
    EXPECT_EQ(scpi.ask("FREQ " + std::string(3000, '7') + "\nSYST:ERR?\n"), "-363,\"Input buffer overrun\"\n");
    EXPECT_EQ(scpi.ask(std::string(100000, 'x') + "\n*OPC?\n"), "1\n");  // skipped up to its line end
    expect_still_serving(sim, "f701");
    // A line of exactly 1024 bytes is a line.
    Peer edge(sim.rigctl_port);
    EXPECT_EQ(edge.ask("f" + std::string(1023, ' ') + "\n"), "701000000\n");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

TEST(Hostile, FloodIdleAndHalfOpenPeers)
{
    NetSim sim(sim_u);
    // A client that floods without reading its replies.
    Peer flood(sim.rigctl_port);
    fcntl(flood.fd(), F_SETFL, O_NONBLOCK);
    std::string burst;
    for (int i = 0; i < 10000; ++i)
        burst += "f\n";
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        while (!stop)
            if (send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL) < 0)
                std::this_thread::sleep_for(1ms);
    });
    // Two idle peers and one that half-closes after its line.
    Peer idle1(sim.rigctl_port), idle2(sim.scpi_port);
    Peer half(sim.rigctl_port);
    half.send_all("f\n");
    shutdown(half.fd(), SHUT_WR);
    EXPECT_EQ(half.receive(), "650000000\n");
    EXPECT_TRUE(half.closed_by_server());
    const auto t0 = Clock::now();
    const test::Outcome o = rigctl(sim.rigctl_port, {"F", "702000000", "f"});
    EXPECT_TRUE(has_line(o.out, "702000000")) << o.out;
    EXPECT_LT(Clock::now() - t0, 2s);
    expect_still_serving(sim, "f703");
    stop = true;
    flooder.join();
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// A peer that sends its lines and closes its side: every line is run, the
// last one without a line end too, however many came before it (the server
// runs 16 a turn).
TEST(Hostile, HalfClosedPeersLastLineIsAlwaysRun)
{
    NetSim sim(sim_u);
    for (int whole : {0, 1, 15, 16, 17, 32, 48, 63}) {
        Peer half(sim.rigctl_port);
        std::string lines;
        for (int i = 0; i < whole; ++i)
            lines += "f\n";
        half.send_all(lines + "f");
        shutdown(half.fd(), SHUT_WR);
        std::string replies;
        for (int i = 0; i <= whole; ++i)
            replies += "650000000\n";
        EXPECT_EQ(half.receive(whole + 1), replies) << whole << " whole lines before it";
        EXPECT_TRUE(half.closed_by_server()) << whole;
    }
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Sixteen clients a port; a seventeenth is closed at once. A connection in
// its closing drain (q sent, the peer not closed yet) holds no place.
TEST(Hostile, SeventeenthClientIsClosedAtOnceAndDrainsHoldNoPlace)
{
    NetSim sim(sim_u);
    std::vector<std::unique_ptr<Peer>> sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(std::make_unique<Peer>(sim.rigctl_port));
        EXPECT_EQ(sixteen.back()->ask("f\n"), "650000000\n") << i;
    }
    Peer extra(sim.rigctl_port);
    EXPECT_TRUE(extra.closed_by_server());
    // All sixteen say q and keep their end open: the server drains them.
    for (auto& p : sixteen)
        EXPECT_EQ(p->ask("q\n"), "RPRT 0\n");
    Peer after(sim.rigctl_port);
    EXPECT_EQ(after.ask("f\n"), "650000000\n");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// With every place taken, a client silent for a minute gives its place to a
// new one; the others keep theirs.
TEST(Hostile, SilentClientGivesItsPlaceAfterAMinute)
{
    NetSim sim(sim_u);
    Peer silent(sim.rigctl_port);
    EXPECT_EQ(silent.ask("f\n"), "650000000\n");
    std::this_thread::sleep_for(30s);
    std::vector<std::unique_ptr<Peer>> rest;
    for (int i = 0; i < 15; ++i) {
        rest.push_back(std::make_unique<Peer>(sim.rigctl_port));
        EXPECT_EQ(rest.back()->ask("f\n"), "650000000\n") << i;
    }
    Peer early(sim.rigctl_port);  // the silent one has waited only 30 s
    EXPECT_TRUE(early.closed_by_server());
    std::this_thread::sleep_for(31s);
    for (auto& p : rest)  // these spoke 31 s ago: they stay
        EXPECT_EQ(p->ask("f\n"), "650000000\n");
    Peer late(sim.rigctl_port);
    EXPECT_EQ(late.ask("f\n"), "650000000\n");
    EXPECT_TRUE(silent.closed_by_server());
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

TEST(Hostile, ThousandConnectsAndRandomBytes)
{
    NetSim sim(sim_u);
    std::this_thread::sleep_for(50ms);
    const int fds_before = sim.open_fds();
    for (int i = 0; i < 1000; ++i) {
        Peer p(i % 2 ? sim.rigctl_port : sim.scpi_port);
        EXPECT_TRUE(p.connected) << i;
        if (i % 100 == 0)
            p.send_all("f\n");
    }
    uint32_t x = 987654321;
    for (int port : {sim.rigctl_port, sim.scpi_port}) {
        Peer junk(port);
        std::string bytes;
        for (int i = 0; i < 200000; ++i) {
            x = x * 1664525 + 1013904223;
            bytes += static_cast<char>(x >> 24);
        }
        // Sent as fast as the server takes it, its replies read meanwhile; the
        // server may also close the connection (a run without a line end
        // longer than 1024 bytes is a protocol error on the rigctl port).
        fcntl(junk.fd(), F_SETFL, O_NONBLOCK);
        size_t at = 0;
        const auto end = Clock::now() + 10s;
        char buf[65536];
        while (at < bytes.size() && Clock::now() < end) {
            const ssize_t n = send(junk.fd(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n > 0)
                at += static_cast<size_t>(n);
            else if (errno != EAGAIN)
                break;
            pollfd p{junk.fd(), POLLIN, 0};
            if (poll(&p, 1, 1) > 0 && recv(junk.fd(), buf, sizeof buf, 0) == 0)
                break;
        }
        EXPECT_LT(Clock::now(), end) << port;
    }
    std::this_thread::sleep_for(200ms);
    expect_still_serving(sim, "f704");
    EXPECT_LE(sim.open_fds(), fds_before + 2);  // the two peers of the check, at most
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Out of descriptors: the connections that cannot be taken are closed, the
// program does not spin on its listener, and service comes back once
// descriptors are free again.
TEST(Hostile, OutOfDescriptorsDropsConnectionsWithoutSpinning)
{
    NetSim sim(sim_u);
    // One console re-tune and one network set first: the sanitizer build's
    // type checks then know these paths and need no descriptor of their own
    // when none is left.
    sim.console("f650\n");
    ASSERT_TRUE(sim.wait_out("new frequency: 650.000000MHz\n*>"));
    EXPECT_EQ(Peer(sim.rigctl_port).ask("F 650000000\n"), "RPRT 0\n");
    std::this_thread::sleep_for(50ms);
    // Room for a few descriptors more than now (a sanitizer runtime may
    // take one of its own): the limit is one above the fourth free number.
    const std::set<int> open = sim.fds();
    int limit = 0;
    for (int free = 0; free < 4; ++limit)
        free += open.count(limit) == 0;
    const rlimit lim{static_cast<rlim_t>(limit), 4096};
    ASSERT_EQ(prlimit(sim.pid_, RLIMIT_NOFILE, &lim, nullptr), 0);
    // Clients until one is turned away.
    std::vector<std::unique_ptr<Peer>> served;
    bool turned_away = false;
    while (!turned_away && served.size() < 8) {
        auto p = std::make_unique<Peer>(sim.rigctl_port);
        const std::string reply = p->ask("f\n");
        if (reply == "650000000\n")
            served.push_back(std::move(p));
        else
            turned_away = p->closed || p->closed_by_server();
    }
    ASSERT_TRUE(turned_away) << served.size() << " clients served";
    ASSERT_FALSE(served.empty());
    std::vector<std::unique_ptr<Peer>> more;
    for (int i = 0; i < 6; ++i)
        more.push_back(std::make_unique<Peer>(i % 2 ? sim.scpi_port : sim.rigctl_port));
    for (size_t i = 0; i < more.size(); ++i)
        EXPECT_TRUE(more[i]->closed_by_server()) << i;
    const long before = sim.cpu_ticks();
    std::this_thread::sleep_for(1000ms);
    EXPECT_LT(sim.cpu_ticks() - before, 20) << "the program spins while out of descriptors";
    EXPECT_EQ(served.front()->ask("F 700000000\n"), "RPRT 0\n");
    served.clear();
    more.clear();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Peer(sim.rigctl_port).ask("f\n"), "700000000\n");
    expect_still_serving(sim, "f701");
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0) << sim.err;
}

// With standard input closed no socket takes its place: the console is read
// as without a network port (a read error), never as a listener.
TEST(Network, ClosedStandardInputIsNoSocket)
{
    NetSim sim(sim_u, {}, [] { close(STDIN_FILENO); });
    EXPECT_EQ(sim.finish(), 1);
    EXPECT_NE(sim.err.find("error reading the console: Bad file descriptor\n"), std::string::npos) << sim.err;
}

TEST(Network, BadEndpointsExitWith2BeforeTheBanner)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--rigctl", "70000"}, {"--rigctl", "abc"}, {"--scpi", "[::1"}, {"--scpi", "::1:5025"},
        {"--rigctl", "300.1.1.1:4532"}, {"--rigctl", "192.0.2.1:0"},  // not an address of this machine
        {"--rigctl", "255.255.255.255:4532"}, {"--scpi", "224.0.0.1:5025"}, {"--scpi", "[ff02::1]:5025"},
        {"--rigctl", "239.1.2.3:0"}, {"--rigctl", "127.0.0.1:0", "--scpi", "192.0.2.1:0"},  // no port announced
    };
    for (const auto& args : cases) {
        const test::Outcome o = test::run_program(sim_u, args, "f700\n");
        EXPECT_EQ(o.status, 2) << args[1];
        EXPECT_EQ(o.out, "") << args[1];
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.find("listening"), std::string::npos) << o.err;
    }
    const test::Outcome v6 = test::run_program(sim_v, {"--rigctl", "[::1]:0"}, "q\n");
    EXPECT_EQ(v6.status, 0) << v6.err;
    EXPECT_TRUE(std::regex_search(v6.err, std::regex("^tirelkv-sim: rigctl listening on \\[::1\\]:[0-9]+\n$"))) << v6.err;
}

}  // namespace
}  // namespace tirelk
