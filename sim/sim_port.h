// The simulated parallel port: a data register that reads back the byte last
// written, with an optional trace of every access.
#pragma once

#include <cstdint>
#include <cstdio>

#include "link/port.h"

namespace tirelk {

class SimPort : public Port {
public:
    // trace may be null; t0_ns is the monotonic time the trace counts from.
    SimPort(uint8_t initial, std::FILE* trace, int64_t t0_ns);

    uint8_t read() override;
    void write(uint8_t value) override;

    void flush();

private:
    void record(char op, uint8_t value);

    uint8_t latch_;
    std::FILE* trace_;
    int64_t t0_ns_;
};

}  // namespace tirelk
