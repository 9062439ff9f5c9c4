// Optional pacing for slow boards or long cables: a minimum time between two
// port writes. Order and content of the accesses never change.
#pragma once

#include <cstdint>

#include "link/port.h"
#include "process/clock.h"

namespace tirelk {

class PacedPort : public Port {
public:
    PacedPort(Port& inner, int64_t min_gap_ns) : inner_(inner), gap_(min_gap_ns) {}
    uint8_t read() override { return inner_.read(); }
    void flush() override { inner_.flush(); }
    std::string lost() const override { return inner_.lost(); }
    void write(uint8_t value) override
    {
        // Microsecond gaps are far below what a sleep can hit: poll the clock.
        while (monotonic_ns() - last_ < gap_) {
        }
        inner_.write(value);
        last_ = monotonic_ns();
    }

private:
    Port& inner_;
    int64_t gap_;
    int64_t last_ = 0;
};

}  // namespace tirelk
