// The one thing the link needs from a parallel port: its data register.
//
// A read returns the byte last written (the output latch of a PC parallel
// port's data register reads back); each call is one access, made at once and
// in program order. Real ports, the simulated port and test fixtures all plug
// in here.
#pragma once

#include <cstdint>

namespace tirelk {

struct Port {
    virtual ~Port() = default;
    virtual uint8_t read() = 0;
    virtual void write(uint8_t value) = 0;
};

}  // namespace tirelk
