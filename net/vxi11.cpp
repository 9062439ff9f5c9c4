// VXI-11's core and abort channels.
#include "net/vxi11.h"

#include <algorithm>
#include <strings.h>

#include "process/clock.h"

#include "vxi11_rpc.h"

namespace tirelk {

namespace {

// The numbers are defined in two places each; changing one side alone stops the build here.
static_assert(DEVICE_CORE == vxi11_core_program && DEVICE_ASYNC == vxi11_abort_program);
static_assert(VXI11_DATA_MAX == rpc_record_max);

// The procedures, by the protocol's names (rpcgen's macros of the same
// names would stand for any use of them below).
enum Procedure : uint32_t {
    // The values come from the macros, so this enum must stay above the #undef lines, which free
    // the names for methods such as create_link.
    proc_create_link = create_link,
    proc_device_write = device_write,
    proc_device_read = device_read,
    proc_device_readstb = device_readstb,
    proc_device_trigger = device_trigger,
    proc_device_clear = device_clear,
    proc_device_remote = device_remote,
    proc_device_local = device_local,
    proc_device_lock = device_lock,
    proc_device_unlock = device_unlock,
    proc_device_enable_srq = device_enable_srq,
    proc_device_docmd = device_docmd,
    proc_destroy_link = destroy_link,
    proc_create_intr_chan = create_intr_chan,
    proc_destroy_intr_chan = destroy_intr_chan,
    proc_device_abort = device_abort,
};
#undef create_link
#undef device_write
#undef device_read
#undef device_readstb
#undef device_trigger
#undef device_clear
#undef device_remote
#undef device_local
#undef device_lock
#undef device_unlock
#undef device_enable_srq
#undef device_docmd
#undef destroy_link
#undef create_intr_chan
#undef destroy_intr_chan
#undef device_abort

// Device_ErrorCode values.
enum Vxi11Error : long {
    no_error = 0,
    syntax_error = 1,
    device_not_accessible = 3,
    invalid_link = 4,
    parameter_error = 5,
    channel_not_established = 6,
    operation_not_supported = 8,
    out_of_resources = 9,
    locked_by_another_link = 11,
    no_lock_held = 12,
    io_timeout = 15,
    aborted = 23,
};

// Device_Flags bits and device_read's reasons.
constexpr long flag_waitlock = 0x01;
constexpr long flag_end = 0x08;
constexpr long flag_termchrset = 0x80;
constexpr long reason_reqcnt = 0x01;
constexpr long reason_chr = 0x02;
constexpr long reason_end = 0x04;

constexpr int64_t ns_per_ms = 1000000;

constexpr RpcProgram core_programs[] = {{vxi11_core_program, vxi11_version, vxi11_version}};
constexpr RpcProgram abort_programs[] = {{vxi11_abort_program, vxi11_version, vxi11_version}};

// The one device a link may name: the instrument itself.
bool is_instrument(const char* name) { return name && strcasecmp(name, "inst0") == 0; }

// The RPC itself succeeded: a VXI-11 error travels inside the result, unlike the RPC-level errors
// of garbage() and of unknown procedures.
std::string error_reply(uint32_t xid, long error)
{
    Device_Error e{error};
    return rpc_success(xid, xdr_encoded(xdr_Device_Error, e));
}

RpcSession::Answer garbage(const RpcCall& call, std::string& reply)
{
    reply = rpc_error(call.xid, RpcAccept::garbage_args);
    return RpcSession::Answer::done;
}

// A Device_Link as decoded (a C long) as a link number; -1 for none.
int32_t link_number(long lid) { return lid < 0 || lid > INT32_MAX ? -1 : static_cast<int32_t>(lid); }

// Whether a wait of ms from since_ns is over; else wake_ns is its end.
bool over(int64_t since_ns, uint32_t ms, int64_t& wake_ns)
{
    // Widened before multiplying: the longest wait, 4294967295 ms, is about 4.3e15 ns and fits an
    // int64_t, but not 32 bits.
    const int64_t end = since_ns + static_cast<int64_t>(ms) * ns_per_ms;
    if (monotonic_ns() >= end)
        return true;
    wake_ns = end;
    return false;
}

}  // namespace

// Must run before vxi11_abort_prepare and before a session is made, since both cast port.shared to
// the Vxi11Device made here. port.port must already be the bound port, as it goes into the
// mapping.
bool vxi11_prepare(PortContext& port, const PortSettings&, std::string&)
{
    auto dev = std::make_shared<Vxi11Device>();
    dev->mappings.push_back({vxi11_core_program, vxi11_version, ip_proto_tcp, port.port});
    port.shared = std::move(dev);
    return true;
}

bool vxi11_abort_prepare(PortContext& port, const PortSettings&, std::string&)
{
    std::static_pointer_cast<Vxi11Device>(port.shared)->abort_port = port.port;
    return true;
}

bool vxi11_portmapper_wanted(PortContext& main, std::string& note, std::string& error)
{
    // Once the system's portmapper runs the answer is false, even if registering there fails; note
    // is then left as it was.
    if (!system_portmapper_runs())
        return true;
    if (register_with_system(*std::static_pointer_cast<RpcPorts>(main.shared), error))
        note = ", registered with the system's portmapper (rpcbind)";
    return false;
}

Vxi11Session::Vxi11Session(Controller& c, const PortContext& port)
    : c_(c), dev_(std::static_pointer_cast<Vxi11Device>(port.shared))
{
}

// Goes through destroy() rather than letting the map clean up: a lock held by this connection is
// released for the others, and the abort channel finds no pointer to a link that is gone.
Vxi11Session::~Vxi11Session()
{
    while (!links_.empty())
        destroy(links_.begin()->first);
}

std::span<const RpcProgram> Vxi11Session::programs() const { return core_programs; }

// Looks only among this connection's links, so a number that belongs to another connection ends as
// invalid_link. The abort channel searches dev_->links instead.
Vxi11Link* Vxi11Session::find(int32_t lid)
{
    const auto it = links_.find(lid);
    return it == links_.end() ? nullptr : it->second.get();
}

// The shared raw pointer goes before the link that links_ owns. wait_ is not touched: answer() has
// reset it before link_call gets here, and otherwise the session itself is ending.
void Vxi11Session::destroy(int32_t lid)
{
    if (dev_->lock_holder == lid)
        dev_->lock_holder = -1;
    dev_->links.erase(lid);
    links_.erase(lid);
}

// Runs a link's commands as far as they go now and queues their responses in out, where
// device_read finds them. until_ns is passed to the line session as its time limit, -1 for none.
void Vxi11Session::pump(Vxi11Link& link, int64_t until_ns)
{
    bool close = false;  // a link's commands never end the connection
    while (!link.in.empty() || link.lines->more(link.in, false)) {
        // Progress is measured by input consumed or output given. Without this check a command
        // held for a sweep's end would keep the loop spinning.
        const size_t before = link.in.size();
        const std::string r = link.lines->feed(link.in, false, until_ns, close);
        // Each response message ends in its line end: one END each.
        for (size_t at = 0; at < r.size();) {
            // For "1\n2\n" the ends are 1 and 3, which queues "1\n" and "2\n". Text with no line
            // end left gives npos, and the minimum then takes the rest up to the last byte.
            const size_t end = std::min(r.find('\n', at), r.size() - 1);
            link.out.push_back(r.substr(at, end + 1 - at));
            at = end + 1;
        }
        if (link.in.size() == before && r.empty())
            break;  // held, or the line is not complete yet
    }
}

// All links get a turn, not just the one whose call waits: commands written earlier on another
// link go on too.
void Vxi11Session::tick(int64_t until_ns)
{
    for (auto& [lid, link] : links_)
        pump(*link, until_ns);
}

// Unlike the loop in pump, bytes in in are not enough here: an incomplete line cannot get on
// without another write.
bool Vxi11Session::busy()
{
    return std::any_of(links_.begin(), links_.end(), [](const auto& l) {
        return l.second->lines->more(l.second->in, false);
    });
}

// Says whether the waiting call can be taken up again. An abort comes first, so it ends the call
// whatever it waits for. After the lock case a link is required, because only a create_link waits
// without one.
bool Vxi11Session::ready()
{
    if (!wait_.active)
        return false;
    Vxi11Link* l = wait_.link;
    if (l && l->aborted)
        return true;
    // A create_link has no link yet and needs the lock free; a call on a link also gets on if that
    // link holds it.
    if (wait_.lock)
        return dev_->lock_holder < 0 || (l && dev_->lock_holder == l->lid);
    if (!l)
        return false;
    if (wait_.output)
        return !l->out.empty();
    return wait_.room && l->in.size() < vxi11_input_max;
}

// Callers set exactly one of the three flags. in_call is what the abort channel checks before it
// marks a link aborted; a create_link that waits has no link, so device_abort cannot reach it.
void Vxi11Session::wait_for(Vxi11Link* link, bool lock, bool output, bool room)
{
    wait_ = {true, link, lock, output, room};
    if (link)
        link->in_call = true;
}

// A lock held by the link itself never keeps it out. A wait runs from since_ns, the start of the
// call, so trying again does not extend it: 2000 ms from second 5 ends at second 7 however often
// it is tried. With 0 ms it is refused at once.
Vxi11Session::Lock Vxi11Session::lock_state(Vxi11Link& link, int32_t flags, uint32_t lock_ms, int64_t since_ns,
                                            int64_t& wake_ns)
{
    if (dev_->lock_holder < 0 || dev_->lock_holder == link.lid)
        return Lock::free;
    if ((flags & flag_waitlock) && !over(since_ns, lock_ms, wake_ns)) {
        wait_for(&link, true, false, false);
        return Lock::wait;
    }
    return Lock::refused;
}

// Takes both new calls and those that waited. A waiting call is run again from its beginning with
// the same since_ns, so the handlers must change nothing that matters before they return
// Answer::wait.
RpcSession::Answer Vxi11Session::answer(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns)
{
    // A call that waited is answered now: what it waited for is done.
    if (wait_.link)
        wait_.link->in_call = false;
    // Reset only after in_call, which needed wait_.link. A handler that still has to wait sets
    // both again through wait_for.
    wait_ = {};
    switch (call.proc) {
    // Procedure 0 is ONC RPC's null procedure, a ping with an empty result.
    case 0:
        reply = rpc_success(call.xid, {});
        return Answer::done;
    case proc_create_link:
        return create_link(call, since_ns, reply, wake_ns);
    case proc_device_write:
        return device_write(call, since_ns, reply, wake_ns);
    case proc_device_read:
        return device_read(call, since_ns, reply, wake_ns);
    case proc_device_readstb:
    case proc_device_trigger:
    case proc_device_clear:
    case proc_device_remote:
    case proc_device_local:
        return generic(call, since_ns, reply, wake_ns);
    case proc_device_lock:
        return device_lock(call, since_ns, reply, wake_ns);
    case proc_device_unlock:
    case proc_destroy_link:
        reply = link_call(call);
        return Answer::done;
    case proc_device_enable_srq:
    case proc_device_docmd:
    case proc_create_intr_chan:
        // No interrupt channel (service requests are polled: device_readstb)
        // and no device-specific commands.
        reply = call.proc == proc_device_docmd ? [&] {
            Device_DocmdResp r{};
            r.error = operation_not_supported;
            return rpc_success(call.xid, xdr_encoded(xdr_Device_DocmdResp, r));
        }() : error_reply(call.xid, operation_not_supported);
        return Answer::done;
    // No interrupt channel can exist, since create_intr_chan is refused above.
    case proc_destroy_intr_chan:
        reply = error_reply(call.xid, channel_not_established);
        return Answer::done;
    default:
        reply = rpc_error(call.xid, RpcAccept::proc_unavail);
        return Answer::done;
    }
}

RpcSession::Answer Vxi11Session::create_link(const RpcCall& call, int64_t since_ns, std::string& reply,
                                             int64_t& wake_ns)
{
    Decoded<Create_LinkParms> p(xdr_Create_LinkParms);
    if (!p.decode(call.args))
        return garbage(call, reply);
    // Starts zeroed, so a refused create_link carries lid 0, which is also a real link number:
    // only error tells the two apart.
    Create_LinkResp r{};
    r.abortPort = dev_->abort_port;
    r.maxRecvSize = vxi11_recv_max;
    if (!is_instrument(p.value.device)) {
        r.error = device_not_accessible;
    } else if (links_.size() >= vxi11_links_max) {
        r.error = out_of_resources;
    } else if (p.value.lockDevice && dev_->lock_holder >= 0) {
        // Made once the lock is free, within lock_timeout.
        if (!over(since_ns, static_cast<uint32_t>(p.value.lock_timeout), wake_ns)) {
            // No link is made before the wait, so a call that comes back finds nothing half done
            // and passes the name and count checks again.
            wait_for(nullptr, true, false, false);
            return Answer::wait;
        }
        r.error = locked_by_another_link;
    } else {
        auto link = std::make_unique<Vxi11Link>();
        // Numbered from 0, wrapping before a signed overflow.
        link->lid = dev_->next_lid;
        // Counted on the shared device, not per session, because lock_holder and dev_->links use
        // the numbers across connections.
        dev_->next_lid = dev_->next_lid == INT32_MAX ? 0 : dev_->next_lid + 1;
        auto scpi = std::make_unique<ScpiSession>(c_);
        // Taken before the move; it stays valid because the LineSession then owns the same object.
        link->scpi = scpi.get();
        link->lines = std::make_unique<LineSession>(std::move(scpi));
        if (p.value.lockDevice)
            dev_->lock_holder = link->lid;
        r.lid = link->lid;
        // Registered while link still owns the object; the move on the next line leaves link
        // empty.
        dev_->links[link->lid] = link.get();
        links_[link->lid] = std::move(link);
    }
    reply = rpc_success(call.xid, xdr_encoded(xdr_Create_LinkResp, r));
    return Answer::done;
}

// The order matters: an unknown link has no abort or lock state, and an abort must be reported
// before lock_state could make the call wait again. error is set only with Start::answer.
Vxi11Session::Start Vxi11Session::start_call(long lid, long flags, unsigned long lock_ms, int64_t since_ns,
                                              int64_t& wake_ns, Vxi11Link*& link, long& error)
{
    link = find(link_number(lid));
    if (!link) {
        error = invalid_link;
        return Start::answer;
    }
    if (link->aborted) {
        // Cleared as it is reported, so one device_abort ends one call and the next call on the
        // link runs normally.
        link->aborted = false;
        error = aborted;
        return Start::answer;
    }
    switch (lock_state(*link, static_cast<int32_t>(flags), static_cast<uint32_t>(lock_ms), since_ns, wake_ns)) {
    case Lock::free:
        return Start::go;
    case Lock::wait:
        return Start::wait;
    case Lock::refused:
        break;
    }
    error = locked_by_another_link;
    return Start::answer;
}

// Nothing is appended until the call can go on, so a write that waits or times out leaves no part
// of its data behind and reports size 0.
RpcSession::Answer Vxi11Session::device_write(const RpcCall& call, int64_t since_ns, std::string& reply,
                                              int64_t& wake_ns)
{
    Decoded<Device_WriteParms> p(xdr_Device_WriteParms);
    if (!p.decode(call.args))
        return garbage(call, reply);
    Device_WriteResp r{};
    Vxi11Link* link = nullptr;
    const Start start = start_call(p.value.lid, p.value.flags, p.value.lock_timeout, since_ns, wake_ns, link, r.error);
    if (start == Start::wait)
        return Answer::wait;
    if (start == Start::answer) {
        // start_call's error
    } else if (p.value.data.data_len > vxi11_recv_max) {
        r.error = parameter_error;  // more than create_link allowed
    } else if (link->in.size() >= vxi11_input_max) {
        // Commands given faster than they run: the write waits for room.
        if (!over(since_ns, static_cast<uint32_t>(p.value.io_timeout), wake_ns)) {
            wait_for(link, false, false, true);
            return Answer::wait;
        }
        r.error = io_timeout;
    } else {
        // The limit is checked on what was there before, so in can pass it by one write: at most
        // 16383 + 16384 bytes and a line end, 32768 in all.
        link->in.append(p.value.data.data_val, p.value.data.data_len);
        // END closes the program message: its line end, if it has none.
        if ((p.value.flags & flag_end) && (link->in.empty() || link->in.back() != '\n'))
            link->in += '\n';
        // Counts the client's bytes, not the line end added for END: "*IDN?" reports 5 though 6
        // were queued.
        r.size = p.value.data.data_len;
        // Run at once, with no time limit. What is held stays in in, and later ticks take it
        // further.
        pump(*link, -1);
    }
    reply = rpc_success(call.xid, xdr_encoded(xdr_Device_WriteResp, r));
    return Answer::done;
}

// Gives bytes of one response message at a time, never crossing into the next. out_at remembers
// how much of the first message earlier reads took.
RpcSession::Answer Vxi11Session::device_read(const RpcCall& call, int64_t since_ns, std::string& reply,
                                             int64_t& wake_ns)
{
    Decoded<Device_ReadParms> p(xdr_Device_ReadParms);
    if (!p.decode(call.args))
        return garbage(call, reply);
    Device_ReadResp r{};
    std::string data;
    Vxi11Link* link = nullptr;
    const Start start = start_call(p.value.lid, p.value.flags, p.value.lock_timeout, since_ns, wake_ns, link, r.error);
    if (start == Start::wait)
        return Answer::wait;
    if (start == Start::answer) {
        // start_call's error
    } else if (link->out.empty()) {
        // The response comes when its commands have run (a query held for a
        // sweep's end), within io_timeout.
        if (!over(since_ns, static_cast<uint32_t>(p.value.io_timeout), wake_ns)) {
            wait_for(link, false, true, false);
            return Answer::wait;
        }
        r.error = io_timeout;
    } else {
        const std::string& m = link->out.front();
        // With "12345\n" and a requestSize of 4, the first read gives "1234" with reason_reqcnt
        // and the second "5\n" with reason_end.
        size_t n = std::min<size_t>(m.size() - link->out_at, p.value.requestSize);
        if (p.value.flags & flag_termchrset) {
            // Counts only inside the n bytes about to be sent. In "1,2\n" with ',' it is found at
            // 1, n becomes 2 and "1," is sent with reason_chr. On a message's last byte both
            // reason_chr and reason_end are set, 6 together.
            const size_t t = m.find(p.value.termChar, link->out_at);
            if (t != std::string::npos && t < link->out_at + n) {
                n = t + 1 - link->out_at;
                r.reason |= reason_chr;
            }
        }
        // Copied before pop_front below, which destroys the string m refers to.
        data = m.substr(link->out_at, n);
        link->out_at += n;
        if (link->out_at == m.size()) {
            r.reason |= reason_end;
            link->out.pop_front();
            // Counts within the first message only; left as it was, it would cut off the start of
            // the next one.
            link->out_at = 0;
        } else if (!(r.reason & reason_chr)) {
            r.reason |= reason_reqcnt;
        }
    }
    // Points into the local string, so the reply must be encoded while data is alive. After an
    // error it is empty and the length is 0.
    r.data.data_val = data.data();
    r.data.data_len = static_cast<u_int>(data.size());
    reply = rpc_success(call.xid, xdr_encoded(xdr_Device_ReadResp, r, data.size()));
    return Answer::done;
}

RpcSession::Answer Vxi11Session::generic(const RpcCall& call, int64_t since_ns, std::string& reply,
                                         int64_t& wake_ns)
{
    Decoded<Device_GenericParms> p(xdr_Device_GenericParms);
    if (!p.decode(call.args))
        return garbage(call, reply);
    long error = no_error;
    uint8_t stb = 0;
    Vxi11Link* link = nullptr;
    const Start start = start_call(p.value.lid, p.value.flags, p.value.lock_timeout, since_ns, wake_ns, link, error);
    if (start == Start::wait)
        return Answer::wait;
    if (start == Start::answer) {
        // start_call's error
    } else if (call.proc == proc_device_readstb) {
        // Commands already written run first as far as they can, so the status byte reflects them.
        // The argument tells whether a response waits to be read.
        pump(*link, -1);
        stb = link->scpi->status_byte(!link->out.empty());
    } else if (call.proc == proc_device_trigger) {
        link->scpi->device_trigger();
    } else if (call.proc == proc_device_clear) {
        // IEEE 488.2's device clear: input and output dropped, the parser
        // and *OPC's states back to idle, the status registers kept.
        link->in.clear();
        link->out.clear();
        link->out_at = 0;
        link->lines->clear();
    }
    // device_remote and device_local: the boards have no front panel to lock out.
    if (call.proc == proc_device_readstb) {
        // readstb has a result type of its own, so its errors go out in it too, with stb still 0.
        Device_ReadStbResp r{error, stb};
        reply = rpc_success(call.xid, xdr_encoded(xdr_Device_ReadStbResp, r));
    } else {
        reply = error_reply(call.xid, error);
    }
    return Answer::done;
}

// The holder may lock again and succeeds, as lock_state calls its own lock free. Locks are not
// counted: one device_unlock releases it.
RpcSession::Answer Vxi11Session::device_lock(const RpcCall& call, int64_t since_ns, std::string& reply,
                                             int64_t& wake_ns)
{
    Decoded<Device_LockParms> p(xdr_Device_LockParms);
    if (!p.decode(call.args))
        return garbage(call, reply);
    long error = no_error;
    Vxi11Link* link = nullptr;
    // With waitlock, held by another link: the lock is taken when it is
    // released, within lock_timeout.
    const Start start = start_call(p.value.lid, p.value.flags, p.value.lock_timeout, since_ns, wake_ns, link, error);
    if (start == Start::wait)
        return Answer::wait;
    if (start == Start::go)
        dev_->lock_holder = link->lid;
    reply = error_reply(call.xid, error);
    return Answer::done;
}

// Neither call goes through start_call: a link can be destroyed while another holds the lock, and
// no abort is reported here.
std::string Vxi11Session::link_call(const RpcCall& call)
{
    Decoded<Device_Link> lid(xdr_Device_Link);
    if (!lid.decode(call.args))
        return rpc_error(call.xid, RpcAccept::garbage_args);
    const int32_t id = link_number(lid.value);
    if (!find(id))
        return error_reply(call.xid, invalid_link);
    if (call.proc == proc_destroy_link) {
        destroy(id);
        return error_reply(call.xid, no_error);
    }
    // Only the holder may unlock. With no lock held the holder is -1, which matches no link, so
    // that gives no_lock_held too.
    if (dev_->lock_holder != id)
        return error_reply(call.xid, no_lock_held);
    // Calls that wait for the lock, on this or another connection, see this through ready(), as
    // the device is shared.
    dev_->lock_holder = -1;
    return error_reply(call.xid, no_error);
}

Vxi11AbortSession::Vxi11AbortSession(const PortContext& port)
    : dev_(std::static_pointer_cast<Vxi11Device>(port.shared))
{
}

std::span<const RpcProgram> Vxi11AbortSession::programs() const { return abort_programs; }

// Never waits, and does not end the other call itself: it only marks the link. The session that
// owns the link sees the mark in ready(), and start_call then answers the waiting call with error
// 23.
RpcSession::Answer Vxi11AbortSession::answer(const RpcCall& call, int64_t, std::string& reply, int64_t&)
{
    if (call.proc == 0) {
        reply = rpc_success(call.xid, {});
        return Answer::done;
    }
    if (call.proc != proc_device_abort) {
        reply = rpc_error(call.xid, RpcAccept::proc_unavail);
        return Answer::done;
    }
    Decoded<Device_Link> lid(xdr_Device_Link);
    if (!lid.decode(call.args))
        return garbage(call, reply);
    // Searches the links of all connections, since the abort channel is a connection apart from
    // the one that made the link. A number out of range becomes -1, which is never a key.
    const auto it = dev_->links.find(link_number(lid.value));
    if (it == dev_->links.end()) {
        reply = error_reply(call.xid, invalid_link);
        return Answer::done;
    }
    // Only a call that waits is ended; with none, there is nothing to abort.
    if (it->second->in_call)
        it->second->aborted = true;
    reply = error_reply(call.xid, no_error);
    return Answer::done;
}

}  // namespace tirelk
