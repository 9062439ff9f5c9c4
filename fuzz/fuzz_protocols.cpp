// libFuzzer target for the network protocols: arbitrary bytes, split into
// lines as the server splits them, through a session of every row of the
// protocol table on a controller that checks what it is asked (a frequency
// that is not finite aborts); a session that holds its input for a sweep's
// end is resumed before the next line, as the server resumes it. A finding aborts.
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
    for (const Protocol& p : protocols())
        sessions.push_back(p.make(c, context));
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        if (end == std::string_view::npos)
            end = in.size();
        std::string_view line = in.substr(start, end - start);
        start = end + 1;
        // A line with an 8-bit first byte finds the hop test running.
        c.hop = !line.empty() && (static_cast<unsigned char>(line[0]) & 0x80);
        for (auto& s : sessions) {
            bool close = false;
            // A session that holds its input for the end of a sweep gets
            // it first, as the server does.
            // (what it resumes may start and wait for another one).
            while (s->held()) {
                c.sweeping = false;
                if (!s->ready())
                    std::abort();
                const std::string r = s->resume(close);
                if (!r.empty() && r.back() != '\n')
                    std::abort();
            }
            if (s->stream()) {
                // A byte stream (the panel's HTTP and WebSocket) takes the
                // line with its end as it came.
                std::string in(line);
                in += '\n';
                s->feed(in, false, close);
                if (s->has_output())
                    s->take_output(close);
                continue;
            }
            const std::string r = line.size() > net_line_max ? s->overlong(close) : s->handle(line, close);
            // Every reply is whole lines.
            if (!r.empty() && r.back() != '\n')
                std::abort();
        }
    }
    return 0;
}
