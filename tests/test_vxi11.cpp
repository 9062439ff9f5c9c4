// VXI-11's channels and the portmapper as sessions of RPC calls, fed the
// records a controller sends: links and their SCPI, reads and their
// reasons, the lock between links, the abort channel, calls that break the
// protocol. (The real clients against the programs: test_lab.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "fake_controller.h"
#include "net/portmapper.h"
#include "net/vxi11.h"
#include "process/clock.h"

#include "vxi11_rpc.h"

namespace tirelk {
namespace {

using test::FakeController;
using namespace std::chrono_literals;

constexpr uint32_t p_create_link = 10, p_write = 11, p_read = 12, p_readstb = 13, p_trigger = 14, p_clear = 15,
                   p_lock = 18, p_unlock = 19, p_destroy_link = 23, p_abort = 1;
constexpr long waitlock = 0x01, end_flag = 0x08, termchrset = 0x80;
constexpr long reqcnt = 1, chr = 2, end_reason = 4;

void put(std::string& s, uint32_t w)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(w >> shift);
}
uint32_t word(const std::string& s, size_t at)
{
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i)
        w = w << 8 | static_cast<unsigned char>(s.at(at + i));
    return w;
}

// A call message: header, AUTH_NONE credential and verifier, arguments.
std::string call_message(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, const std::string& args,
                         uint32_t rpcvers = 2)
{
    std::string m;
    for (uint32_t w : {xid, 0u, rpcvers, prog, vers, proc, 0u, 0u, 0u, 0u})
        put(m, w);
    return m + args;
}

// One connection's client side: calls in, replies out.
struct Peer {
    explicit Peer(Session& session) : s(session) {}
    Session& s;
    uint32_t xid = 100;
    std::string in, got;
    bool closed = false;

    void pump()
    {
        bool close = false;
        got += s.feed(in, false, -1, close);
        closed = closed || close;
    }
    void send(uint32_t prog, uint32_t proc, const std::string& args, uint32_t vers = 1)
    {
        in += marked(call_message(++xid, prog, vers, proc, args));
        pump();
    }
    // The next reply's message, waiting up to limit for it (a call that
    // waits is answered by a later feed).
    std::string reply(std::chrono::milliseconds limit = 2000ms)
    {
        const int64_t end = monotonic_ns() + std::chrono::nanoseconds(limit).count();
        std::string record;
        while (take_record(got, record, rpc_record_max) != RecordStatus::whole) {
            if (monotonic_ns() >= end || closed)
                return {};
            pump();
        }
        return record;
    }
    // The results of a successful reply to the last call.
    std::string results()
    {
        const std::string r = reply();
        if (r.size() < 24 || word(r, 0) != xid || word(r, 4) != 1 || word(r, 8) != 0 || word(r, 20) != 0)
            return "not a success: " + std::to_string(r.size()) + " bytes";
        return r.substr(24);
    }
};

template <typename T>
std::string args(XdrRoutine<T> routine, T value)
{
    return xdr_encoded(routine, value, 64 * 1024);
}
template <typename T>
T decoded(XdrRoutine<T> routine, const std::string& bytes)
{
    T value{};
    Decoded<T> d(routine);
    EXPECT_TRUE(d.decode(bytes)) << bytes.size() << " bytes";
    value = d.value;
    return value;
}

// The instrument as the vxi11 row prepares it, its abort channel on 4321.
struct Instrument {
    PortContext port;
    Instrument()
    {
        std::string error;
        port.port = 1234;
        vxi11_prepare(port, {}, error);
        PortContext abort_port = port;
        abort_port.port = 4321;
        vxi11_abort_prepare(abort_port, {}, error);
    }
};

struct Link {
    explicit Link(Peer& peer) : p(peer) {}
    Peer& p;
    long lid = -1;
    long create(const char* device = "inst0", bool lock = false, unsigned long lock_ms = 0)
    {
        Create_LinkParms c{7, lock, lock_ms, const_cast<char*>(device)};
        p.send(vxi11_core_program, p_create_link, args(xdr_Create_LinkParms, c));
        const std::string r = p.results();
        Create_LinkResp got{};
        XDR x;
        xdrmem_create(&x, const_cast<char*>(r.data()), static_cast<u_int>(r.size()), XDR_DECODE);
        EXPECT_TRUE(xdr_Create_LinkResp(&x, &got));
        if (got.error == 0) {
            lid = got.lid;
            EXPECT_EQ(got.abortPort, 4321);
            EXPECT_EQ(got.maxRecvSize, vxi11_recv_max);
        }
        return got.error;
    }
    void write(const std::string& data, long flags = end_flag, unsigned long lock_ms = 0)
    {
        Device_WriteParms w{lid, 1000, lock_ms, flags, {static_cast<u_int>(data.size()), const_cast<char*>(data.data())}};
        p.send(vxi11_core_program, p_write, args(xdr_Device_WriteParms, w));
    }
    long written(const std::string& data, long flags = end_flag)
    {
        write(data, flags);
        const Device_WriteResp r = decoded(xdr_Device_WriteResp, p.results());
        EXPECT_TRUE(r.error != 0 || r.size == data.size());
        return r.error;
    }
    void read(unsigned long size = 1024, unsigned long io_ms = 1000, long flags = 0, char term = '\n')
    {
        Device_ReadParms q{lid, size, io_ms, 0, flags, term};
        p.send(vxi11_core_program, p_read, args(xdr_Device_ReadParms, q));
    }
    // error, reason and data of the read's reply.
    std::tuple<long, long, std::string> got()
    {
        const std::string r = p.results();
        Decoded<Device_ReadResp> d(xdr_Device_ReadResp);
        EXPECT_TRUE(d.decode(r));
        return {d.value.error, d.value.reason, std::string(d.value.data.data_val, d.value.data.data_len)};
    }
    std::tuple<long, long, std::string> query(const std::string& message)
    {
        EXPECT_EQ(written(message), 0);
        read();
        return got();
    }
    long generic(uint32_t proc, long flags = 0, unsigned long lock_ms = 0)
    {
        Device_GenericParms g{lid, flags, lock_ms, 1000};
        p.send(vxi11_core_program, proc, args(xdr_Device_GenericParms, g));
        if (proc == p_readstb) {
            const Device_ReadStbResp r = decoded(xdr_Device_ReadStbResp, p.results());
            return r.error ? -r.error : r.stb;
        }
        return decoded(xdr_Device_Error, p.results()).error;
    }
    long on_link(uint32_t proc)
    {
        p.send(vxi11_core_program, proc, args(xdr_Device_Link, lid));
        return decoded(xdr_Device_Error, p.results()).error;
    }
    void lock(long flags = 0, unsigned long lock_ms = 0)
    {
        Device_LockParms l{lid, flags, lock_ms};
        p.send(vxi11_core_program, p_lock, args(xdr_Device_LockParms, l));
    }
    long error() { return decoded(xdr_Device_Error, p.results()).error; }
};

using Read = std::tuple<long, long, std::string>;

TEST(Vxi11, LinksCarryScpiWithStatusOfTheirOwn)
{
    FakeController c;
    Instrument inst;
    Vxi11Session s(c, inst.port);
    Peer p(s);
    Link a(p), b(p);
    EXPECT_EQ(a.create("gpib0,5"), 3);  // no such device
    ASSERT_EQ(a.create("INST0"), 0);
    ASSERT_EQ(b.create(), 0);
    EXPECT_NE(a.lid, b.lid);

    // A message ends with END; without it, it goes on in the next write.
    EXPECT_EQ(a.written("FREQ 700 MHZ"), 0);
    EXPECT_EQ(c.freq, 700.0);
    EXPECT_EQ(a.written("FREQ", 0), 0);
    EXPECT_EQ(a.written("?\r\n"), 0);
    a.read();
    EXPECT_EQ(a.got(), (Read{0, end_reason, "7.0000000000E+08\n"}));
    // A read of less than the response: REQCNT until its end; a
    // termination character stops it there.
    EXPECT_EQ(a.written("*IDN?"), 0);
    a.read(5);
    EXPECT_EQ(a.got(), (Read{0, reqcnt, c.identity().substr(0, 5)}));
    a.read(1024, 1000, termchrset, ',');
    EXPECT_EQ(a.got(), (Read{0, chr, c.identity().substr(5, c.identity().find(',', 5) - 4)}));
    a.read();
    EXPECT_EQ(std::get<1>(a.got()), end_reason);
    // Nothing to read: I/O timeout after io_timeout.
    a.read(1024, 20);
    EXPECT_EQ(std::get<0>(a.got()), 15);

    // The status byte out of band, each link its own: an error, then a
    // response waiting (MAV).
    EXPECT_EQ(a.written("BOGUS"), 0);
    EXPECT_EQ(a.generic(p_readstb), 0x04);
    EXPECT_EQ(b.generic(p_readstb), 0);
    EXPECT_EQ(b.written("*IDN?"), 0);
    EXPECT_EQ(b.generic(p_readstb), 0x10);
    // A device clear drops what waits to be read, not the status.
    EXPECT_EQ(b.generic(p_clear), 0);
    EXPECT_EQ(b.generic(p_readstb), 0);
    b.read(1024, 20);
    EXPECT_EQ(std::get<0>(b.got()), 15);
    EXPECT_EQ(a.query("SYST:ERR?"), (Read{0, end_reason, "-113,\"Undefined header\"\n"}));
    // A trigger with no triggered sweep armed is -211, as *TRG.
    EXPECT_EQ(a.generic(p_trigger), 0);
    EXPECT_EQ(a.query("SYST:ERR?"), (Read{0, end_reason, "-211,\"Trigger ignored\"\n"}));

    EXPECT_EQ(b.on_link(p_destroy_link), 0);
    EXPECT_EQ(b.written("*IDN?"), 4);  // invalid link
    EXPECT_EQ(b.on_link(p_destroy_link), 4);
    EXPECT_FALSE(p.closed);
}

TEST(Vxi11, TheLockAndTheAbortChannelBetweenConnections)
{
    FakeController c;
    Instrument inst;
    auto first = std::make_unique<Vxi11Session>(c, inst.port);
    Vxi11Session second(c, inst.port);
    Vxi11AbortSession abort_channel(inst.port);
    Peer pa(*first), pb(second), pabort(abort_channel);
    Link a(pa), b(pb);
    ASSERT_EQ(a.create(), 0);
    ASSERT_EQ(b.create(), 0);

    a.lock();
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(b.written("FREQ 800 MHZ"), 11);  // locked by another link
    EXPECT_EQ(b.on_link(p_unlock), 12);        // it holds none
    // With waitlock the write waits for the lock, within lock_timeout.
    b.write("FREQ 800 MHZ", end_flag | waitlock, 50);
    EXPECT_EQ(decoded(xdr_Device_WriteResp, pb.results()).error, 11);
    b.write("FREQ 800 MHZ", end_flag | waitlock, 10000);
    EXPECT_EQ(pb.reply(30ms), "");  // waits
    EXPECT_EQ(c.freq, 650.0);
    EXPECT_EQ(a.on_link(p_unlock), 0);
    EXPECT_EQ(decoded(xdr_Device_WriteResp, pb.results()).error, 0);
    EXPECT_EQ(c.freq, 800.0);

    // A read that waits is ended by device_abort on the abort channel.
    a.read(1024, 10000);
    EXPECT_EQ(pa.reply(30ms), "");
    pabort.send(vxi11_abort_program, p_abort, args(xdr_Device_Link, a.lid));
    EXPECT_EQ(decoded(xdr_Device_Error, pabort.results()).error, 0);
    EXPECT_EQ(std::get<0>(a.got()), 23);
    pabort.send(vxi11_abort_program, p_abort, args(xdr_Device_Link, 999L));
    EXPECT_EQ(decoded(xdr_Device_Error, pabort.results()).error, 4);
    // Aborting a link with no call waiting changes nothing.
    pabort.send(vxi11_abort_program, p_abort, args(xdr_Device_Link, a.lid));
    EXPECT_EQ(decoded(xdr_Device_Error, pabort.results()).error, 0);
    EXPECT_EQ(a.query("FREQ?"), (Read{0, end_reason, "8.0000000000E+08\n"}));

    // A connection that goes away holding the lock gives it up; a link
    // created with lockDevice waits for it.
    a.lock();
    EXPECT_EQ(a.error(), 0);
    Link b2(pb);
    Create_LinkParms cl{8, true, 10000, const_cast<char*>("inst0")};
    pb.send(vxi11_core_program, p_create_link, args(xdr_Create_LinkParms, cl));
    EXPECT_EQ(pb.reply(30ms), "");
    first.reset();
    const Create_LinkResp r = decoded(xdr_Create_LinkResp, pb.results());
    EXPECT_EQ(r.error, 0);
    b2.lid = r.lid;
    EXPECT_EQ(b.written("FREQ 900 MHZ"), 11);  // b2 holds it now
    EXPECT_EQ(b2.written("FREQ 900 MHZ"), 0);
}

TEST(Vxi11, CallsThatBreakTheProtocol)
{
    FakeController c;
    Instrument inst;
    struct Case {
        const char* what;
        std::function<std::string()> bytes;  // what the client sends
        bool peer_done;
        bool closes;
        uint32_t accept_stat;  // of the reply when not closed; 99: denied
    };
    const std::string link_args = args(xdr_Create_LinkParms, Create_LinkParms{1, false, 0, const_cast<char*>("inst0")});
    auto record = [](const std::string& m) { return marked(m); };
    const Case cases[] = {
        {"a huge length", [] { return std::string("\x7f\xff\xff\xff", 4); }, false, true, 0},
        {"a reply, not a call", [&] {
             std::string m = call_message(1, vxi11_core_program, 1, 10, link_args);
             m[7] = 1;
             return record(m);
         }, false, true, 0},
        {"a cut header", [&] { return record(std::string(12, '\0')); }, false, true, 0},
        {"an oversized credential", [&] {
             std::string m = call_message(1, vxi11_core_program, 1, 10, link_args);
             m[28] = 0x10;  // credential length 0x10000000
             return record(m);
         }, false, true, 0},
        {"half a record, then the end", [&] { return record(call_message(1, vxi11_core_program, 1, 10, link_args)).substr(0, 20); },
         true, true, 0},
        {"RPC version 3", [&] { return record(call_message(1, vxi11_core_program, 1, 10, link_args, 3)); }, false, false, 99},
        {"another program", [&] { return record(call_message(1, 100003, 3, 0, "")); }, false, false, 1},
        {"another version", [&] { return record(call_message(1, vxi11_core_program, 2, 10, link_args)); }, false, false, 2},
        {"an unknown procedure", [&] { return record(call_message(1, vxi11_core_program, 1, 77, "")); }, false, false, 3},
        {"cut arguments", [&] { return record(call_message(1, vxi11_core_program, 1, 10, link_args.substr(0, 10))); },
         false, false, 4},
        {"a write whose data claims 3.8 GB", [&] {
             std::string a;
             for (uint32_t w : {0u, 1000u, 0u, 8u, 0xe8000000u, 0x41414141u})
                 put(a, w);
             return record(call_message(1, vxi11_core_program, 1, 11, a));
         }, false, false, 4},
    };
    for (const Case& k : cases) {
        Vxi11Session s(c, inst.port);
        std::string in = k.bytes();
        bool close = false;
        std::string out = s.feed(in, k.peer_done, -1, close);
        EXPECT_EQ(close, k.closes) << k.what;
        if (k.closes)
            continue;
        std::string reply;
        ASSERT_EQ(take_record(out, reply, rpc_record_max), RecordStatus::whole) << k.what;
        if (k.accept_stat == 99)
            EXPECT_EQ(word(reply, 8), 1u) << k.what;  // denied
        else
            EXPECT_EQ(word(reply, 20), k.accept_stat) << k.what;
        // The connection goes on: a link in two fragments.
        const std::string m = call_message(2, vxi11_core_program, 1, 10, link_args);
        in = std::string("\x00\x00\x00\x08", 4) + m.substr(0, 8) + marked(m.substr(8));
        out = s.feed(in, false, -1, close);
        ASSERT_EQ(take_record(out, reply, rpc_record_max), RecordStatus::whole) << k.what;
        EXPECT_EQ(word(reply, 0), 2u);
        EXPECT_EQ(word(reply, 20), 0u) << k.what;
        EXPECT_EQ(word(reply, 24), 0u) << k.what;  // no error: the link is made
    }
}

TEST(Portmapper, TellsTheCoreChannelOverTcpAndUdp)
{
    Instrument inst;
    PortmapSession s(inst.port);
    Peer p(s);
    auto getport = [](uint32_t prog, uint32_t vers, uint32_t prot) {
        return args(xdr_pmap, pmap{prog, vers, prot, 0});
    };
    const struct {
        uint32_t prog, vers, prot;
        u_long port;
    } table[] = {
        {vxi11_core_program, 1, ip_proto_tcp, 1234},
        {vxi11_core_program, 1, ip_proto_udp, 0},  // not on UDP
        {vxi11_core_program, 2, ip_proto_tcp, 0},
        {vxi11_abort_program, 1, ip_proto_tcp, 0},  // create_link gives it
        {portmap_program, 2, ip_proto_udp, 111},
    };
    for (const auto& t : table) {
        p.send(portmap_program, 3, getport(t.prog, t.vers, t.prot), 2);
        EXPECT_EQ(decoded(xdr_u_long, p.results()), t.port) << t.prog << " " << t.prot;
        // The same as a datagram.
        std::string reply = portmap_datagram(inst.port, call_message(7, portmap_program, 2, 3, getport(t.prog, t.vers, t.prot)));
        ASSERT_GE(reply.size(), 28u);
        EXPECT_EQ(word(reply, 0), 7u);
        EXPECT_EQ(word(reply, 24), t.port);
    }
    // rpcinfo -p's DUMP lists the three.
    p.send(portmap_program, 4, "", 2);
    pmaplist* list = nullptr;
    const std::string dump = p.results();
    XDR x;
    xdrmem_create(&x, const_cast<char*>(dump.data()), static_cast<u_int>(dump.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_pmaplist(&x, &list));
    std::vector<u_long> ports;
    for (pmaplist* l = list; l; l = l->pml_next)
        ports.push_back(l->pml_map.pm_port);
    EXPECT_EQ(ports, (std::vector<u_long>{111, 111, 1234}));
    x.x_op = XDR_FREE;
    xdr_pmaplist(&x, &list);
    // Nobody registers here; CALLIT (a broadcast's) goes unanswered; a
    // version it does not speak is told which it does.
    p.send(portmap_program, 1, getport(1, 1, ip_proto_tcp), 2);
    EXPECT_EQ(decoded(xdr_bool, p.results()), FALSE);
    EXPECT_EQ(portmap_datagram(inst.port, call_message(8, portmap_program, 2, 5, "")), "");
    const std::string v3 = portmap_datagram(inst.port, call_message(9, portmap_program, 3, 3, ""));
    ASSERT_EQ(v3.size(), 32u);
    EXPECT_EQ(word(v3, 20), 2u);
    EXPECT_EQ(word(v3, 24), 2u);
    EXPECT_EQ(word(v3, 28), 2u);
    EXPECT_EQ(portmap_datagram(inst.port, "garbage"), "");
}

}  // namespace
}  // namespace tirelk
