// The one thing the link needs from a parallel port: its data register.
//
// A read returns the byte last written (the output latch of a PC parallel
// port's data register reads back). Real ports, the simulated port and test
// fixtures all plug in here.
//
// Each call is one access in program order. A backend that reaches its lines
// through a slow channel (a USB adapter) may queue writes, in order, until
// the next flush() or read(): a read is answered from the byte last written,
// and a flush sends everything queued before it returns. It may never
// reorder, drop, merge or repeat writes. The driver calls flush() at the end
// of every re-tune, before every wait (the prompt, a key poll, a dwell, the
// network) and before the program exits; the backends of a data register
// that is written at once do nothing in it. A backend that loses its port
// says why in lost(): the driver asks it after every access it makes.
#pragma once

#include <cstdint>
#include <string>

namespace tirelk {

struct Port {
    virtual ~Port() = default;
    virtual uint8_t read() = 0;
    virtual void write(uint8_t value) = 0;
    virtual void flush() {}
    // Why the port was lost (an adapter unplugged, a device gone), in one
    // line; empty while it works. A lost port makes no further access; a
    // port in front of another forwards it.
    virtual std::string lost() const { return {}; }
};

}  // namespace tirelk
