// The simulated parallel port: a data register that reads back the byte last
// written, with an optional trace of every access and listeners that see
// every write: the waveform recorder with its time, the board model without
// (the clock is read only when something takes the time).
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
    using LevelListener = std::function<void(uint8_t value)>;

    // trace may be null; t0_ns is the monotonic time that times count from.
    SimPort(uint8_t initial, std::FILE* trace, int64_t t0_ns);

    uint8_t read() override;
    void write(uint8_t value) override;

    void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }
    void add_level_listener(LevelListener listener) { level_listeners_.push_back(std::move(listener)); }

private:
    int64_t now() const;
    // The trace and the listeners, for a write someone sees.
    void tell(uint8_t value);

    uint8_t latch_;
    std::FILE* trace_;
    int64_t t0_ns_;
    std::vector<Listener> listeners_;
    std::vector<LevelListener> level_listeners_;
};

}  // namespace tirelk
