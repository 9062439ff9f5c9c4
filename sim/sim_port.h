// The simulated parallel port: a data register that reads back the byte last
// written, with an optional trace of every access and listeners that see
// every write (the board model, the waveform recorder).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "link/port.h"

namespace tirelk {

class SimPort : public Port {
public:
    using Listener = std::function<void(uint8_t value, int64_t ns)>;

    // trace may be null; t0_ns is the monotonic time that times count from.
    SimPort(uint8_t initial, std::FILE* trace, int64_t t0_ns);

    uint8_t read() override;
    void write(uint8_t value) override;

    void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    int64_t now() const;

    uint8_t latch_;
    std::FILE* trace_;
    int64_t t0_ns_;
    std::vector<Listener> listeners_;
};

}  // namespace tirelk
