// ONC RPC (RFC 5531) as VXI-11 and the portmapper speak it: TCP's record
// marking, a call's header, the replies, on strings of bytes; the bodies
// are XDR, coded by rpcgen's routines from libtirpc's primitives. A
// connection of calls is an RpcSession: one call at a time, in order, and
// a call may wait (a read for its response) without holding up the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <rpc/xdr.h>

#include "net/session.h"

namespace tirelk {

// A record longer than this (a device_write of 16 KiB and its headers fit
// many times) breaks the protocol here: the connection is closed.
constexpr size_t rpc_record_max = 256 * 1024;
constexpr int rpc_calls_per_turn = 16;  // calls of one connection before the others get a turn

// TCP's record marking: fragments, each behind a 4-byte header (the last
// fragment's bit and its length).
enum class RecordStatus { whole, partial, broken };
// Takes the first whole record out of in; broken for a record over max.
RecordStatus take_record(std::string& in, std::string& record, size_t max);
// Whether in holds a whole record (or a broken one) to take.
bool record_waiting(const std::string& in, size_t max);
// A record as one last fragment.
std::string marked(std::string_view record);

// accept_stat of an accepted reply.
enum class RpcAccept : uint32_t { success = 0, prog_unavail = 1, prog_mismatch = 2, proc_unavail = 3, garbage_args = 4 };

struct RpcCall {
    uint32_t xid = 0;
    uint32_t prog = 0, vers = 0, proc = 0;
    std::string_view args;  // the XDR bytes after the header
};
enum class CallParse { call, not_a_call, wrong_rpc_version };
// A call message's header; not_a_call for anything else (a reply, a cut header).
CallParse parse_call(std::string_view message, RpcCall& call);

// A program a connection serves, in versions low to high.
struct RpcProgram {
    uint32_t prog;
    uint32_t low, high;
};

// What a parsed call's header alone answers, over a connection or in a
// datagram: an RPC version other than 2, a program or version not among
// programs. Empty for a call to one of them (or for no call at all).
std::string rpc_refusal(CallParse parsed, const RpcCall& call, std::span<const RpcProgram> programs);

// Replies: accepted with results, accepted with an error (versions low to
// high for prog_mismatch), denied for an RPC version other than 2.
std::string rpc_success(uint32_t xid, std::string_view results);
std::string rpc_error(uint32_t xid, RpcAccept stat, uint32_t low = 0, uint32_t high = 0);
std::string rpc_version_mismatch(uint32_t xid);

// rpcgen's routine of a type T.
template <typename T>
using XdrRoutine = bool_t (*)(XDR*, T*);

// A value decoded from XDR, its allocations (strings, opaque data) freed
// with it.
template <typename T>
class Decoded {
public:
    explicit Decoded(XdrRoutine<T> routine) : routine_(routine) {}
    ~Decoded()
    {
        XDR x{};
        x.x_op = XDR_FREE;
        routine_(&x, &value);
    }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    // False when bytes do not hold a T (the call's garbage_args).
    bool decode(std::string_view bytes)
    {
        XDR x;
        xdrmem_create(&x, const_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), XDR_DECODE);
        const bool ok = routine_(&x, &value);
        xdr_destroy(&x);
        return ok;
    }
    T value{};

private:
    XdrRoutine<T> routine_;
};

// The XDR bytes of value; room: what it holds beyond a few words (its data).
template <typename T>
std::string xdr_encoded(XdrRoutine<T> routine, T& value, size_t room = 0)
{
    std::string out(256 + room, '\0');
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    const bool ok = routine(&x, &value);
    out.resize(ok ? xdr_getpos(&x) : 0);
    xdr_destroy(&x);
    return out;
}


class RpcSession : public Session {
public:
    enum class Answer { done, wait };
    std::string feed(std::string& in, bool peer_done, int64_t until_ns, bool& close) override;
    bool more(const std::string& in, bool peer_done) override;
    bool waiting() const override { return waiting_; }
    int64_t deadline_ns() const override { return waiting_ ? wake_ns_ : -1; }
    std::string take_note() override { return std::move(note_); }

protected:
    // A call to one of programs(), its version among them: the reply (from
    // rpc_success or rpc_error) when done; with wait it is asked again,
    // with the same since_ns (when it came), once ready() or by wake_ns.
    virtual Answer answer(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns) = 0;
    virtual std::span<const RpcProgram> programs() const = 0;
    // Whether a waiting call would now be answered.
    virtual bool ready() { return false; }
    // Work of the session's own before its calls (what a link's commands
    // still have to run); whether some is left is busy().
    virtual void tick(int64_t /*until_ns*/) {}
    virtual bool busy() { return false; }

private:
    // The reply to one call message, or false when it waits.
    bool call(std::string_view message, int64_t since_ns, std::string& reply, bool& broken);

    bool waiting_ = false;
    std::string held_;       // the waiting call's message
    int64_t held_since_ns_ = 0;
    int64_t wake_ns_ = -1;
    std::string note_;
};

}  // namespace tirelk
