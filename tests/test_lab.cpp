// The lab's own tools against VXI-11, each test in a network namespace of
// its own (own_network_main.cpp): pyvisa-py's TCPIP::HOST::INSTR through
// the portmapper on port 111, lxi-tools' scpi and its discovery broadcast,
// and what happens to the clients that break the protocol.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "net/endpoint.h"
#include "net_sim.h"
#include "run_program.h"
#include "tcp_peer.h"

namespace tirelk {
namespace {

const std::string sim_u = TIRELKU_SIM;
const std::string sim_v = TIRELKV_SIM;
const char* const debian_python = "/usr/bin/python3";
const char* const lxi_bin = "/usr/bin/lxi";

test::Outcome pyvisa(const std::string& body)
{
    const std::string script = "import pyvisa\nrm = pyvisa.ResourceManager('@py')\n" + body;
    return test::run_program("/usr/bin/timeout", {"30", debian_python, "-c", script}, "");
}

test::Outcome lxi(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"20", lxi_bin};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/timeout", all, "");
}

// A set through VXI-11 goes down exactly the console's road.
TEST(Vxi11Clients, PyvisaInstrGivesTheConsolesPortTraffic)
{
    for (const std::string& program : {sim_u, sim_v}) {
        const std::vector<test::Access> by_console = console_f700_traffic(program);
        ASSERT_FALSE(by_console.empty());
        std::vector<test::Access> by_network;
        {
            NetSim sim(program, {"--vxi11", "0"});
            ASSERT_NE(sim.vxi11_port, 0) << sim.err;
            EXPECT_NE(sim.err.find(", portmapper on 127.0.0.1:111 (TCP and UDP)\n"), std::string::npos) << sim.err;
            const test::Outcome o = pyvisa(
                "s = rm.open_resource('TCPIP::127.0.0.1::INSTR', timeout=3000)\n"
                "s.write('FREQ 700 MHZ')\n"
                "print(s.query('FREQ?'), end='')\n");
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, "7.0000000000E+08\n");
            sim.close_console();
            kill(sim.pid_, SIGTERM);
            EXPECT_EQ(sim.finish(), 128 + SIGTERM);
            by_network = sim.trace();
        }
        ASSERT_GT(by_console.size(), by_network.size());
        EXPECT_EQ(std::vector<test::Access>(by_console.begin(), by_console.begin() + by_network.size()), by_network)
            << program;
        EXPECT_EQ(by_network.size(), program == sim_u ? 178u : 160u);
    }
}

// What lab scripts do beside messages: the status byte read out of band,
// a device clear, triggered steps of a sweep, the lock between two
// controllers; meanwhile connections that break the protocol are closed
// and harm nobody.
TEST(Vxi11Clients, StatusTriggerClearAndLockAsPyvisaDoesThem)
{
    NetSim sim(sim_u, {"--vxi11", "0"});
    ASSERT_NE(sim.vxi11_port, 0) << sim.err;
    // A client that sends what is not RPC, one that sends half a record
    // and stays, one that announces a huge record.
    test::Peer garbage(sim.vxi11_port), half(sim.vxi11_port), huge(sim.vxi11_port);
    garbage.send_all("GET / HTTP/1.1\r\n\r\n");
    half.send_all(std::string("\x80\x00\x00\x40", 4) + "0123");
    huge.send_all(std::string("\x7f\xff\xff\xff", 4));
    const test::Outcome o = pyvisa(
        "s = rm.open_resource('TCPIP0::127.0.0.1::inst0::INSTR', timeout=3000)\n"
        "print(s.query('*IDN?'), end='')\n"
        "print(s.read_stb())\n"
        "s.write('BOGUS')\n"
        "print(s.read_stb())\n"        // the error queue's bit
        "s.write('*IDN?')\n"
        "print(s.read_stb())\n"        // and a response waiting
        "s.clear()\n"                  // drops it
        "print(s.read_stb(), s.query('SYST:ERR?'), end='')\n"
        // A sweep stepped by device_trigger: each step done before the
        // next command reads it.
        "s.write('FREQ:STAR 700 MHZ;STOP 702 MHZ;:SWE:POIN 3;:TRIG:SOUR BUS;:FREQ:MODE SWE')\n"
        "s.write('INIT')\n"
        "for i in range(3):\n"
        "    print(s.query('FREQ?'), end='')\n"
        "    s.assert_trigger()\n"
        "print(s.query('*OPC?').strip(), s.query('FREQ?'), end='')\n"
        // Locked by one controller, the other's write fails; once
        // unlocked it goes through.
        "t = rm.open_resource('TCPIP0::127.0.0.1::inst0::INSTR', timeout=500)\n"
        "s.lock_excl()\n"
        "try:\n"
        "    t.write('FREQ 800 MHZ')\n"
        "    print('written while locked')\n"
        "except pyvisa.errors.VisaIOError:\n"
        "    print('refused while locked')\n"
        "s.unlock()\n"
        "t.write('FREQ 800 MHZ')\n"
        "print(s.query('FREQ?'), end='')\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tirelk,TIRELK-U,0," TIRELK_VERSION "\n"
                     "0\n"
                     "4\n"
                     "20\n"
                     "4 -113,\"Undefined header\"\n"
                     "6.5000000000E+08\n"  // armed, waiting for the first trigger
                     "7.0000000000E+08\n"
                     "7.0100000000E+08\n"
                     "1 7.0200000000E+08\n"
                     "refused while locked\n"
                     "8.0000000000E+08\n");
    EXPECT_TRUE(garbage.closed_by_server(2000ms));
    EXPECT_TRUE(huge.closed_by_server(2000ms));
    EXPECT_FALSE(half.closed_by_server(10ms));  // it may yet send the rest
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// lxi-tools with its defaults: scpi over VXI-11 (no -r), and discover's
// broadcast to the portmapper on every interface, answered on the one the
// program listens on.
TEST(Vxi11Clients, LxiToolsQueryAndDiscoverIt)
{
    NetSim sim(sim_v, {"--vxi11", "0.0.0.0:0"});
    ASSERT_NE(sim.vxi11_port, 0) << sim.err;
    EXPECT_EQ(lxi({"scpi", "-a", "192.0.2.1", "FREQ 700.5 MHZ"}).status, 0);
    const test::Outcome q = lxi({"scpi", "-a", "127.0.0.1", "FREQ?"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "7.0050000000E+08\n");
    const test::Outcome d = lxi({"discover"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("Broadcasting on interface lab0\n  Found \"tirelk,TIRELK-V,0," TIRELK_VERSION
                         "\" on address 192.0.2.1\n"),
              std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find("Found \"tirelk,TIRELK-V,0," TIRELK_VERSION "\" on address 127.0.0.1\n"), std::string::npos)
        << d.out;
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}

// Port 111 taken (another portmapper that is not the system's rpcbind, or
// a second run): one line, status 2, nothing else opened.
TEST(Vxi11Clients, PortmapperPortTakenEndsTheRunWithOneLine)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(111);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(listen(fd, 1), 0);
    const test::Outcome o = test::run_program("/usr/bin/timeout", {"10", sim_u, "--scpi", "0", "--vxi11", "0"}, "q\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "tirelku-sim: vxi11: cannot listen on 127.0.0.1:111: Address already in use (port 111 takes root or "
                     "CAP_NET_BIND_SERVICE; or run the system's portmapper, rpcbind)\n");
    close(fd);
}

// With the system's portmapper running, the core channel is registered
// there (no port 111 of its own), found through it, and unregistered when
// the program ends.
TEST(Vxi11Clients, RegisteredWithTheSystemsPortmapperWhenItRuns)
{
    if (getenv("TIRELK_USER_NAMESPACE"))
        GTEST_SKIP() << "rpcbind cannot drop its groups in a user namespace: run as root";
    // Unpacked by the lab_downloads test (tests/lab-downloads.sh): in /sbin
    // (Debian 12) or /usr/sbin (13), rpcinfo beside it.
    const std::string dir = TIRELK_LAB_CACHE;
    auto unpacked = [&](const char* name) {
        for (const char* at : {"/root/sbin/", "/root/usr/sbin/", "/root/usr/bin/"})
            if (access((dir + at + name).c_str(), X_OK) == 0)
                return dir + at + name;
        return std::string();
    };
    const std::string rpcbind_bin = unpacked("rpcbind"), rpcinfo_bin = unpacked("rpcinfo");
    ASSERT_FALSE(rpcbind_bin.empty() || rpcinfo_bin.empty()) << "rpcbind is not unpacked in " << dir;
    const std::string libs = "LD_LIBRARY_PATH=$(echo '" + dir + "'/root/usr/lib/*-linux-gnu* | tr ' ' :) ";
    test::ChildProcess rpcbind;
    rpcbind.start("/bin/sh", {"-c", libs + "exec '" + rpcbind_bin + "' -f"}, {});
    auto rpcinfo = [&] {
        return test::run_program("/bin/sh", {"-c", libs + "exec '" + rpcinfo_bin + "' -p"}, "");
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (rpcinfo().status != 0 && std::chrono::steady_clock::now() < end)
        ASSERT_EQ(rpcbind.wait(20ms), -1) << "rpcbind ended";
    {
        NetSim sim(sim_u, {"--vxi11", "0"});
        ASSERT_NE(sim.vxi11_port, 0) << sim.err;
        EXPECT_NE(sim.err.find(", registered with the system's portmapper (rpcbind)\n"), std::string::npos) << sim.err;
        const std::string listed = rpcinfo().out;
        EXPECT_NE(listed.find("395183    1   tcp  " + std::to_string(sim.vxi11_port)), std::string::npos) << listed;
        const test::Outcome o = pyvisa("print(rm.open_resource('TCPIP::127.0.0.1::INSTR').query('*IDN?'), end='')\n");
        EXPECT_EQ(o.out, "tirelk,TIRELK-U,0," TIRELK_VERSION "\n") << o.err;
        sim.console("q\n");
        EXPECT_EQ(sim.finish(), 0) << sim.err;
    }
    std::string listed = rpcinfo().out;
    EXPECT_EQ(listed.find("395183"), std::string::npos) << listed;
}

#ifdef TIRELK_DNS_SD
// A D-Bus system bus and an avahi-daemon of the test's own, on the veth
// end only (the namespace's /run holds their sockets).
class PrivateAvahi {
public:
    PrivateAvahi() : dir_(test::temp_path("avahi-" + std::to_string(getpid())))
    {
        mkdir(dir_.c_str(), 0755);
        write(dir_ + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
              "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
              "<allow send_type=\"method_call\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "<allow eavesdrop=\"true\"/></policy></busconfig>\n");
        write(dir_ + "/avahi.conf",
              "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lab0\nenable-dbus=yes\n"
              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        mkdir("/run/dbus", 0755);
        mkdir("/run/avahi-daemon", 0755);
    }
    ~PrivateAvahi()
    {
        daemon_.finish(2000ms);
        bus_.finish(2000ms);
        for (const char* f : {"/bus.conf", "/avahi.conf", "/avahi.log"})
            std::remove((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    // Starts both; false (with what the daemon said) when it is not up within 10 s.
    bool start(std::string& why)
    {
        bus_.start("/usr/bin/dbus-daemon", {"--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"}, {});
        const auto end = std::chrono::steady_clock::now() + 10s;
        struct stat st{};
        while (stat("/run/dbus/system_bus_socket", &st) != 0 && std::chrono::steady_clock::now() < end)
            if (bus_.wait(10ms) >= 0) {
                why = "dbus-daemon ended";
                return false;
            }
        const std::string log = dir_ + "/avahi.log";
        daemon_.start("/usr/sbin/avahi-daemon", {"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", dir_ + "/avahi.conf"},
                      [&] {
                          const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                          dup2(fd, 1);
                          dup2(fd, 2);
                      });
        while (std::chrono::steady_clock::now() < end) {
            why = test::read_file(log);
            if (why.find("Server startup complete") != std::string::npos)
                return true;
            if (daemon_.wait(20ms) >= 0)
                break;  // it ended
        }
        why = test::read_file(log);
        return false;
    }

private:
    static void write(const std::string& path, const std::string& text)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string dir_;
    test::ChildProcess bus_, daemon_;
};

// avahi-browse's parsable lines of a service type (resolved ones start with =).
std::string browse(const std::string& type)
{
    return test::run_program("/usr/bin/timeout", {"10", "/usr/bin/avahi-browse", "-rtp", type}, "").out;
}

// Ports beyond loopback are announced as LXI says, found by lxi's and
// Avahi's own browsers, and gone when the program ends.
TEST(DnsSd, LabToolsFindTheAnnouncedPortsAndTheyGoWithTheProgram)
{
    PrivateAvahi avahi;
    std::string why;
    ASSERT_TRUE(avahi.start(why)) << why;
    const std::string name = "tirelk TIRELK-U on " + host_name();
    {
        NetSim sim(sim_u, {"--vxi11", "0.0.0.0:0", "--http", "0.0.0.0:0", "--scpi", "0.0.0.0:0", "--dns-sd"});
        ASSERT_NE(sim.vxi11_port, 0) << sim.err;
        const std::string announced = "tirelku-sim: DNS-SD: announced \"" + name + "\" (";
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (sim.err.find(announced) == std::string::npos && std::chrono::steady_clock::now() < end)
            sim.pump(20);
        ASSERT_NE(sim.err.find(announced), std::string::npos) << sim.err;
        std::string escaped = name;
        for (size_t at; (at = escaped.find(' ')) != std::string::npos;)
            escaped.replace(at, 1, "\\032");
        const std::string scpi = browse("_scpi-raw._tcp");
        EXPECT_NE(scpi.find("=;lab0;IPv4;" + escaped + ";_scpi-raw._tcp;local;"), std::string::npos) << scpi;
        EXPECT_NE(scpi.find(";192.0.2.1;" + std::to_string(sim.scpi_port) + ";"), std::string::npos) << scpi;
        const std::string lxi_page = browse("_lxi._tcp");
        EXPECT_NE(lxi_page.find(";192.0.2.1;" + std::to_string(sim.http_port) + ";\"FirmwareVersion=" TIRELK_VERSION
                                "\" \"SerialNumber=0\" \"Model=TIRELK-U\" \"Manufacturer=tirelk\" \"txtvers=1\""),
                  std::string::npos)
            << lxi_page;
        const test::Outcome d = lxi({"discover", "-m"});
        for (const std::string& service : {std::string("vxi-11 service on port 111"), "scpi-raw service on port " + std::to_string(sim.scpi_port),
                                           "lxi service on port " + std::to_string(sim.http_port)})
            EXPECT_NE(d.out.find("Found \"" + name + "\" on address 192.0.2.1\n    " + service + "\n"), std::string::npos)
                << service << "\n" << d.out;
        sim.console("q\n");
        EXPECT_EQ(sim.finish(), 0);
    }
    // Withdrawn with the program: its client's connection is gone.
    std::string left = browse("_scpi-raw._tcp");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (left.find("_scpi-raw._tcp") != std::string::npos && std::chrono::steady_clock::now() < end)
        left = browse("_scpi-raw._tcp");
    EXPECT_EQ(left.find("_scpi-raw._tcp"), std::string::npos) << left;
}

// Without a daemon (nor a bus) one note, the ports serve as ever, and the
// announcements are made once the daemon runs.
TEST(DnsSd, WithoutTheDaemonOneNoteThenAnnouncedWhenItRuns)
{
    NetSim sim(sim_v, {"--scpi", "0.0.0.0:5025", "--dns-sd"});
    ASSERT_NE(sim.scpi_port, 0) << sim.err;
    sim.pump(50);
    EXPECT_NE(sim.err.find("tirelkv-sim: DNS-SD: Daemon not running: the ports are announced once avahi-daemon runs\n"),
              std::string::npos)
        << sim.err;
    test::Peer scpi(sim.scpi_port);
    EXPECT_EQ(scpi.ask("*IDN?\n"), "tirelk,TIRELK-V,0," TIRELK_VERSION "\n");
    PrivateAvahi avahi;
    std::string why;
    ASSERT_TRUE(avahi.start(why)) << why;
    const std::string announced = "DNS-SD: announced \"tirelk TIRELK-V on " + host_name() + "\" (_scpi-raw._tcp 5025)\n";
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (sim.err.find(announced) == std::string::npos && std::chrono::steady_clock::now() < end)
        sim.pump(50);
    EXPECT_NE(sim.err.find(announced), std::string::npos) << sim.err;
    EXPECT_EQ(sim.err.find("Daemon not running"), sim.err.rfind("Daemon not running"));  // noted once
    sim.console("q\n");
    EXPECT_EQ(sim.finish(), 0);
}
#endif

}  // namespace
}  // namespace tirelk
