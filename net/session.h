// One client's conversation in a network protocol: lines in, replies out.
// The server knows no protocol; it hands each line to the client's session.
#pragma once

#include <string>
#include <string_view>

namespace tirelk {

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
};

}  // namespace tirelk
