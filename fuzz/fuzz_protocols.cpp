// libFuzzer target for the network protocols: arbitrary bytes, in pieces as
// the network splits them, through a session of every row of the protocol
// table on a controller that checks what it is asked (a frequency that is
// not finite aborts); a session that awaits a sweep's end gets it before the
// next piece, as the server serves it. A finding aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/protocols.h"
#include "net/server.h"
#include "tests/fake_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tirelk;
    test::FakeController c;
    std::vector<std::unique_ptr<Session>> sessions;
    static const std::vector<std::string> ports = {"scpi 127.0.0.1:5025", "http 127.0.0.1:8080"};
    PortContext context;
    context.bound = "127.0.0.1:8080";
    context.port = 8080;
    context.all_ports = &ports;
    std::vector<bool> lines;  // a protocol of lines: its replies are whole lines
    std::vector<PortContext> contexts;
    contexts.reserve(16);
    auto open = [&](const Protocol& p, PortContext port) {
        std::string error;
        if (p.prepare && !p.prepare(port, {}, error))
            std::abort();
        contexts.push_back(std::move(port));
        sessions.push_back(p.make(c, contexts.back()));
        lines.push_back(std::string_view(p.name) == "rigctl" || std::string_view(p.name) == "scpi");
        return contexts.back();
    };
    for (const Protocol& p : protocols()) {
        const PortContext main = open(p, context);
        // Its companions (VXI-11's abort channel and portmapper) share what
        // it prepared.
        for (const Companion& k : p.companions) {
            PortContext port = context;
            port.shared = main.shared;
            open(*k.protocol, port);
        }
    }
    // The bytes come in pieces: each piece's length is its first byte's
    // low bits, and its top bit has the hop test running meanwhile.
    const std::string_view data_in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pending(sessions.size());
    size_t at = 0;
    while (at < data_in.size()) {
        const auto head = static_cast<unsigned char>(data_in[at]);
        const size_t len = std::min<size_t>((head & 0x3f) + 1, data_in.size() - at);
        const std::string_view piece = data_in.substr(at, len);
        at += len;
        c.hop = (head & 0x80) != 0;
        const bool last = at >= data_in.size();
        for (size_t i = 0; i < sessions.size(); ++i) {
            Session& s = *sessions[i];
            std::string& in = pending[i];
            in += piece;
            bool close = false;
            // A session that awaits the end of a sweep gets it, and what it
            // kept is fed again, as the server does when more() says so.
            for (int turn = 0; turn < 64 && !close; ++turn) {
                const std::string r = s.feed(in, last, -1, close);
                if (lines[i] && !r.empty() && r.back() != '\n')
                    std::abort();  // every reply of a line protocol is whole lines
                if (s.has_output())
                    s.take_output(close);
                if (s.waiting())
                    c.sweeping = false;
                if (!s.more(in, last))
                    break;
            }
            if (close)
                in.clear();
        }
    }
    return 0;
}
