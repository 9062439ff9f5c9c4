// Simulated data register and its trace: one line "<ns> r|w <hh>" per access.
#include "sim/sim_port.h"

#include <cinttypes>

#include "platform/clock.h"

namespace tirelk {

SimPort::SimPort(uint8_t initial, std::FILE* trace, int64_t t0_ns)
    : latch_(initial), trace_(trace), t0_ns_(t0_ns)
{
}

void SimPort::record(char op, uint8_t value)
{
    if (trace_)
        std::fprintf(trace_, "%" PRId64 " %c %02x\n", monotonic_ns() - t0_ns_, op, value);
}

uint8_t SimPort::read()
{
    record('r', latch_);
    return latch_;
}

void SimPort::write(uint8_t value)
{
    latch_ = value;
    record('w', value);
}

void SimPort::flush()
{
    if (trace_)
        std::fflush(trace_);
}

}  // namespace tirelk
