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
        std::vector<test::Access> by_console, by_network;
        {
            NetSim sim(program);
            sim.console("f700\n");
            ASSERT_TRUE(sim.wait_out("new frequency: 700.000000MHz\n*>"));
            sim.console("q\n");
            sim.finish();
            by_console = sim.trace();
        }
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

}  // namespace
}  // namespace tirelk
