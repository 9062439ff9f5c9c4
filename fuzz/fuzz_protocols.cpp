// libFuzzer target for the network protocols: arbitrary bytes, split into
// lines as the server splits them, through a rigctl and an SCPI session on a
// controller that checks what it is asked. A finding aborts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/rigctl.h"
#include "net/scpi.h"
#include "net/server.h"

namespace {

using namespace tirelk;

[[noreturn]] void fail() { std::abort(); }

struct CheckingController : Controller {
    double freq = 650.0;
    bool hop = false;
    double freq_MHz() override { return freq; }
    bool range_MHz(double& lo, double& hi) override
    {
        lo = 403.2;
        hi = 26214.3;
        return true;
    }
    SetResult set_freq_MHz(double MHz) override
    {
        // Only finite numbers ever reach the synthesizer.
        if (!std::isfinite(MHz))
            fail();
        if (hop)
            return SetResult::busy;
        if (MHz < 403.2 || MHz > 26214.3)
            return SetResult::refused;
        freq = MHz;
        return SetResult::done;
    }
    SetResult reset() override
    {
        if (hop)
            return SetResult::busy;
        freq = 650.0;
        return SetResult::done;
    }
    std::string identity() override { return "tirelk,TIRELK-U,0,0"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckingController c;
    RigctlSession rig(c);
    ScpiSession scpi(c);
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        if (end == std::string_view::npos)
            end = in.size();
        std::string_view line = in.substr(start, end - start);
        start = end + 1;
        if (line.size() > net_line_max) {
            scpi.overrun();
            continue;
        }
        c.hop = !line.empty() && (static_cast<unsigned char>(line[0]) & 0x80);
        bool close = false;
        const std::string r = rig.handle(line, close);
        if (!r.empty() && r.back() != '\n')
            fail();
        const std::string q = scpi.handle(line);
        if (!q.empty() && (q.back() != '\n' || q.find('\n') != q.size() - 1))
            fail();  // one response message, one line
    }
    return 0;
}
