// ONC RPC's framing and headers, and the connection of calls.
#include "net/onc_rpc.h"

#include "process/clock.h"

namespace tirelk {

namespace {

// Turns a TCP byte stream into RPC calls and their replies back into framed records.
// RpcSession::feed takes one record at a time from the input, call() parses it, and rpc_refusal
// answers what the header alone settles; the rest goes to the derived session's answer(). A call
// that must wait is kept in held_ and asked again on later turns, while records behind it stay in
// the input, so replies leave in the order the calls came.
constexpr uint32_t last_fragment = 0x80000000u;
constexpr uint32_t msg_call = 0, msg_reply = 1;
constexpr uint32_t rpc_version = 2;
constexpr uint32_t reply_accepted = 0, reply_denied = 1;
constexpr uint32_t reject_rpc_mismatch = 0;
constexpr uint32_t auth_max = 400;  // bytes of a credential or verifier body

// Reads a big-endian word. The caller must have checked that four bytes exist at that offset; the
// unsigned char casts keep bytes of 0x80 and up from sign-extending into the higher ones.
uint32_t word_at(std::string_view s, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

void put_word(std::string& s, uint32_t w)
{
    s += static_cast<char>(w >> 24);
    s += static_cast<char>(w >> 16);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w);
}

// Walks the fragments of the first record: its size in in (headers and
// all) once whole, 0 while partial, -1 when over max.
long record_extent(const std::string& in, size_t max)
{
    size_t at = 0, body = 0;
    for (;;) {
        if (in.size() < at + 4)
            return 0;
        const uint32_t h = word_at(in, at);
        const size_t len = h & ~last_fragment;
        body += len;
        // The declared length is judged before its bytes arrive, so an oversized record is refused
        // from its header instead of being buffered. The sum covers all fragments, so many small
        // ones cannot pass the limit either.
        if (body > max)
            return -1;
        at += 4;
        if (in.size() < at + len)
            return 0;
        at += len;
        // Fragments of 3 and then 2 bytes, the second marked last, give 4 + 3 + 4 + 2 = 13. A
        // whole record is at least 4, its header, so 0 is free to mean partial.
        if (h & last_fragment)
            return static_cast<long>(at);
    }
}

// An accepted reply's header, up to its accept_stat.
std::string accepted(uint32_t xid, RpcAccept stat)
{
    std::string r;
    put_word(r, xid);
    put_word(r, msg_reply);
    put_word(r, reply_accepted);
    put_word(r, 0);  // verifier AUTH_NONE
    put_word(r, 0);
    put_word(r, static_cast<uint32_t>(stat));
    return r;
}

}  // namespace

RecordStatus take_record(std::string& in, std::string& record, size_t max)
{
    const long extent = record_extent(in, max);
    if (extent < 0)
        return RecordStatus::broken;
    if (extent == 0)
        return RecordStatus::partial;
    record.clear();
    size_t at = 0;
    // record_extent has already found every header and body present, so these reads stay inside
    // the input. The 13-byte example leaves 5 bytes in record; bytes of a following record stay in
    // the input.
    while (at < static_cast<size_t>(extent)) {
        const size_t len = word_at(in, at) & ~last_fragment;
        record.append(in, at + 4, len);
        at += 4 + len;
    }
    in.erase(0, at);
    return RecordStatus::whole;
}

bool record_waiting(const std::string& in, size_t max) { return record_extent(in, max) != 0; }

std::string marked(std::string_view record)
{
    std::string out;
    out.reserve(4 + record.size());
    put_word(out, last_fragment | static_cast<uint32_t>(record.size()));
    out += record;
    return out;
}

CallParse parse_call(std::string_view m, RpcCall& call)
{
    // xid, CALL, RPC version, program, version, procedure, then the
    // credential and the verifier: a flavour and a body of at most 400 bytes each.
    if (m.size() < 24 || word_at(m, 4) != msg_call)
        return CallParse::not_a_call;
    // Set before the version check because the mismatch reply needs the xid; the other fields keep
    // their old values on that path.
    call.xid = word_at(m, 0);
    if (word_at(m, 8) != rpc_version)
        return CallParse::wrong_rpc_version;
    call.prog = word_at(m, 12);
    call.vers = word_at(m, 16);
    call.proc = word_at(m, 20);
    size_t at = 24;
    for (int i = 0; i < 2; ++i) {
        if (m.size() < at + 8)
            return CallParse::not_a_call;
        const uint32_t len = word_at(m, at + 4);
        if (len > auth_max)
            return CallParse::not_a_call;
        // XDR pads opaque data to a multiple of four: a body of 5 bytes takes 8, plus 8 for
        // flavour and length. The limit above also keeps this sum from wrapping.
        at += 8 + (len + 3) / 4 * 4;
        if (m.size() < at)
            return CallParse::not_a_call;
    }
    // args is a view into the message, so the message must outlive the call's use.
    call.args = m.substr(at);
    return CallParse::call;
}

std::string rpc_success(uint32_t xid, std::string_view results)
{
    std::string r = accepted(xid, RpcAccept::success);
    r += results;
    return r;
}

std::string rpc_error(uint32_t xid, RpcAccept stat, uint32_t low, uint32_t high)
{
    // The version range follows only prog_mismatch; for other errors low and high are ignored.
    std::string r = accepted(xid, stat);
    if (stat == RpcAccept::prog_mismatch) {
        put_word(r, low);
        put_word(r, high);
    }
    return r;
}

std::string rpc_version_mismatch(uint32_t xid)
{
    std::string r;
    put_word(r, xid);
    put_word(r, msg_reply);
    put_word(r, reply_denied);
    put_word(r, reject_rpc_mismatch);
    // Lowest and highest supported RPC version, both 2.
    put_word(r, rpc_version);
    put_word(r, rpc_version);
    return r;
}

std::string rpc_refusal(CallParse parsed, const RpcCall& call, std::span<const RpcProgram> programs)
{
    if (parsed == CallParse::not_a_call)
        return {};
    if (parsed == CallParse::wrong_rpc_version)
        return rpc_version_mismatch(call.xid);
    const RpcProgram* version_off = nullptr;
    for (const RpcProgram& p : programs) {
        if (p.prog != call.prog)
            continue;
        if (call.vers >= p.low && call.vers <= p.high)
            return {};
        // Keep looking: another entry may serve the same program in the wanted version. If none
        // does, the last range seen is reported, which tells the client that the program exists.
        version_off = &p;
    }
    return version_off ? rpc_error(call.xid, RpcAccept::prog_mismatch, version_off->low, version_off->high)
                       : rpc_error(call.xid, RpcAccept::prog_unavail);
}

bool RpcSession::call(std::string_view message, int64_t since_ns, std::string& reply, bool& broken)
{
    RpcCall c;
    const CallParse parsed = parse_call(message, c);
    if (parsed == CallParse::not_a_call) {
        broken = true;
        return true;
    }
    // An empty reply here means the header is acceptable, since messages that are not calls have
    // already returned.
    reply = rpc_refusal(parsed, c, programs());
    if (!reply.empty())
        return true;
    int64_t wake = -1;
    if (answer(c, since_ns, reply, wake) == Answer::done)
        return true;
    // Remembered for deadline_ns() and more(). It stays -1 if answer() set no time, and then
    // ready() or busy() must bring the session back.
    wake_ns_ = wake;
    return false;
}

std::string RpcSession::feed(std::string& in, bool peer_done, int64_t until_ns, bool& close)
{
    tick(until_ns);
    std::string out;
    bool broken = false;
    std::string reply;
    if (waiting_) {
        // Parsed afresh from the kept message, with its original arrival time, so a timeout
        // counted from that time does not restart at each attempt. While it still waits, no new
        // record is taken.
        if (!call(held_, held_since_ns_, reply, broken))
            return out;
        waiting_ = false;
        held_.clear();
        out += marked(reply);
    }
    for (int n = 0; n < rpc_calls_per_turn; ++n) {
        // Checked before the first record too, so a turn whose time tick() or the held call used
        // up starts no new call.
        if (until_ns >= 0 && monotonic_ns() >= until_ns)
            break;
        std::string message;
        const RecordStatus s = take_record(in, message, rpc_record_max);
        if (s == RecordStatus::partial) {
            // With an empty input the peer simply finished, and nothing is wrong.
            if (peer_done && !in.empty())
                broken = true;  // half a record, and nothing more will come
            break;
        }
        if (s == RecordStatus::broken) {
            note_ = "closed a connection that sent a record of more than " + std::to_string(rpc_record_max) +
                    " bytes";
            close = true;
            in.clear();
            return out;
        }
        const int64_t now = monotonic_ns();
        reply.clear();
        if (!call(message, now, reply, broken)) {
            waiting_ = true;
            // The message was already removed from the input, so it must be kept here to be asked
            // again.
            held_ = std::move(message);
            held_since_ns_ = now;
            break;
        }
        if (broken)
            break;
        out += marked(reply);
    }
    if (broken) {
        // Not ONC RPC: nothing more of it can be framed.
        if (!peer_done)
            note_ = "closed a connection that sent what is not an RPC call";
        close = true;
        // Without a trusted record boundary the remaining bytes cannot be read as calls. Replies
        // already gathered in out are still returned.
        in.clear();
    }
    return out;
}

bool RpcSession::more(const std::string& in, bool /*peer_done*/)
{
    if (busy())
        return true;
    // Further input does not count while a call waits, as feed() could not take it yet.
    if (waiting_)
        return ready() || (wake_ns_ >= 0 && monotonic_ns() >= wake_ns_);
    return busy() || record_waiting(in, rpc_record_max);
}

}  // namespace tirelk
