// One client's conversation in a network protocol: lines in, replies out.
// The server knows no protocol; it hands each line to the client's session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tirelk {

// What a session knows of the port it was accepted on.
struct PortContext {
    std::string bound;      // "ADDR:PORT" as bound
    uint16_t port = 0;
    bool loopback = true;   // bound to a loopback address
    std::string token;      // a secret the client must give first (off loopback), or empty
    std::vector<std::string> names;  // more names of this computer that clients may use
    // Every port of the run, "name ADDR:PORT" each, for those that show them.
    const std::vector<std::string>* all_ports = nullptr;
};

struct Session {
    virtual ~Session() = default;
    // One line without its line end; returns the whole reply (possibly
    // empty). close is set when the connection is to end after the reply.
    virtual std::string handle(std::string_view line, bool& close) = 0;
    // A line longer than the server takes was dropped: returns what the
    // client gets for it. With close set the connection ends after that
    // reply; otherwise the rest of the line, up to its end, is skipped.
    virtual std::string overlong(bool& close) = 0;
    // A session may hold the rest of its input until an operation it waits
    // for has ended (SCPI's *OPC? during a sweep): while held() the server
    // runs no more of its lines; once ready(), resume() gives what follows.
    virtual bool held() const { return false; }
    virtual bool ready() { return true; }
    virtual std::string resume(bool& /*close*/) { return {}; }

    // A byte-stream session (HTTP, WebSocket) takes what arrived as it
    // is, instead of lines: feed consumes what it can of in.
    virtual bool stream() const { return false; }
    virtual std::string feed(std::string& /*in*/, bool /*peer_done*/, bool& /*close*/) { return {}; }
    // What a session sends of its own accord (change events to push), and
    // the monotonic time it wants a turn by (a timeout), -1 for none.
    virtual bool has_output() { return false; }
    virtual std::string take_output(bool& /*close*/) { return {}; }
    virtual int64_t deadline_ns() const { return -1; }
};

}  // namespace tirelk
