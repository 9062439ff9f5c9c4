// The line framing the rigctl and SCPI ports share: bytes into lines (LF
// or CR LF; the last line of a peer that closed needs no line end), an
// overlong line dropped as its protocol says, at most a few lines a turn,
// input held while the protocol awaits an operation. A connection whose
// first line is HTTP's is a web page's request, not a client of this port:
// it is closed and nothing it sent is run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/session.h"

namespace tirelk {

constexpr size_t net_line_max = 1024;   // bytes of one line, without its line end
constexpr int net_lines_per_turn = 16;  // lines of one client served before the others get a turn

// A protocol of lines.
struct LineProtocol {
    virtual ~LineProtocol() = default;
    // One line without its line end; returns the whole reply (possibly
    // empty). close is set when the connection is to end after the reply.
    virtual std::string handle(std::string_view line, bool& close) = 0;
    // A line longer than net_line_max was dropped: returns what the client
    // gets for it. With close set the connection ends after that reply;
    // otherwise the rest of the line, up to its end, is skipped.
    virtual std::string overlong(bool& close) = 0;
    // The protocol may hold the rest of its input until an operation it
    // waits for has ended (SCPI's *OPC? during a sweep): while held() no
    // more of its lines run; once ready(), resume() gives what follows.
    virtual bool held() const { return false; }
    virtual bool ready() { return true; }
    virtual std::string resume(bool& /*close*/) { return {}; }
    // A device clear (VXI-11's, HiSLIP's): whatever it holds is dropped.
    virtual void clear() {}
};

class LineSession : public Session {
public:
    explicit LineSession(std::unique_ptr<LineProtocol> p) : p_(std::move(p)) {}

    std::string feed(std::string& in, bool peer_done, int64_t until_ns, bool& close) override;
    bool more(const std::string& in, bool peer_done) override;
    bool waiting() const override { return p_->held(); }
    std::string take_note() override { return std::move(note_); }
    // A device clear: the rest of a line being skipped, and what the
    // protocol holds, dropped (the caller drops the input).
    void clear()
    {
        discarding_ = false;
        p_->clear();
    }

private:
    std::unique_ptr<LineProtocol> p_;
    bool discarding_ = false;  // the rest of an overlong line
    bool first_ = true;        // no line has run yet
    std::string note_;
};

}  // namespace tirelk
