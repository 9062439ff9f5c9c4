// The parallel port's row of the backend table: ppdev, then direct I/O, at
// the build's address or the one --port names.
#pragma once

#include "port/backend.h"

namespace tirelk {

// "0x378", "888", "0xd010": an I/O address, decimal or 0x hex, from 0x100.
bool parse_address(const std::string& text, long& out);

bool parallel_claims(const std::string& port_arg);
OpenedPort open_parallel(const PortRequest& request, PortFailure& failure);

inline constexpr PortBackend parallel_backend = {
    "parallel port",
    "a device (/dev/parport0) or an I/O address from 0x100 to 0xffff, decimal or 0x hex (0x378, 888)",
    "  --port PORT     the parallel port: a ppdev device (/dev/parport0) or an I/O\n"
    "                  address from 0x100, decimal or 0x hex (0x378, 888, 0xd010):\n"
    "                  the kernel's parport there through ppdev, else direct I/O\n",
    parallel_claims,
    open_parallel,
};

}  // namespace tirelk
