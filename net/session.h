// One client's conversation in a network protocol: bytes in, bytes out, and
// a deadline of its own. The server knows no protocol and no framing; the
// line protocols sit on the line framing (net/line_session.h), the panel
// takes its HTTP and WebSocket bytes as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tirelk {

// Replies a client has not read: it is not read meanwhile, nor given more.
constexpr size_t net_unread_max = 64 * 1024;

// What the ports of one protocol share beyond their options (VXI-11's
// links and lock, seen by its core and abort channels).
struct PortShared {
    virtual ~PortShared() = default;
};

// What a session knows of the port it was accepted on.
struct PortContext {
    std::string bound;      // "ADDR:PORT" as bound
    uint16_t port = 0;
    bool loopback = true;   // bound to a loopback address
    std::string token;      // a secret the client must give first (off loopback), or empty
    std::vector<std::string> names;  // more names of this computer that clients may use
    // Every port of the run, "name ADDR:PORT" each, for those that show them.
    const std::vector<std::string>* all_ports = nullptr;
    std::shared_ptr<PortShared> shared;  // made by the row's prepare, handed to its companions
};

struct Session {
    virtual ~Session() = default;
    // What the client sent and has not been taken yet: consumes what it can
    // of in and returns the bytes to send. peer_done: nothing more will come.
    // With until_ns (a monotonic time, -1 for none) no further work starts
    // after it: the rest stays in in, and more() says so. close is set when
    // the connection is to end after the reply.
    virtual std::string feed(std::string& in, bool peer_done, int64_t until_ns, bool& close) = 0;
    // Whether a feed would get on with what in holds without new bytes
    // (lines waiting for their turn, an operation awaited that has ended).
    virtual bool more(const std::string& /*in*/, bool /*peer_done*/) { return false; }
    // Whether it waits for an operation to end before it answers: a peer
    // that closed its side still gets that answer.
    virtual bool waiting() const { return false; }
    // What a session sends of its own accord (change events to push, a
    // ping), and the monotonic time it wants a turn by, -1 for none.
    virtual bool has_output() { return false; }
    virtual std::string take_output(bool& /*close*/) { return {}; }
    virtual int64_t deadline_ns() const { return -1; }
    // Whether the client has shown what the port asks of it (the panel's
    // token): one that has not may give its place to a newer one.
    virtual bool vouched() const { return true; }
    // Why the session closed the connection, for the operator (a web page
    // that spoke to a line port); empty for an ordinary end.
    virtual std::string take_note() { return {}; }
};

}  // namespace tirelk
