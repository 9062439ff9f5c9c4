// Simulated data register and its trace: one line "<ns> r|w <hh>" per access.
#include "sim/sim_port.h"

#include <cinttypes>

#include "process/clock.h"

namespace tirelk {

SimPort::SimPort(uint8_t initial, std::FILE* trace, int64_t t0_ns)
    : latch_(initial), trace_(trace), t0_ns_(t0_ns)
{
}

int64_t SimPort::now() const { return monotonic_ns() - t0_ns_; }

uint8_t SimPort::read()
{
    if (trace_)
        std::fprintf(trace_, "%" PRId64 " r %02x\n", now(), latch_);
    return latch_;
}

void SimPort::write(uint8_t value)
{
    latch_ = value;
    // Most runs have nobody listening: the latch is the whole write.
    if (!trace_ && listeners_.empty() && level_listeners_.empty())
        return;
    tell(value);
}

void SimPort::tell(uint8_t value)
{
    for (const LevelListener& l : level_listeners_)
        l(value);
    if (!trace_ && listeners_.empty())
        return;
    const int64_t ns = now();
    if (trace_)
        std::fprintf(trace_, "%" PRId64 " w %02x\n", ns, value);
    for (const Listener& l : listeners_)
        l(value, ns);
}

}  // namespace tirelk
