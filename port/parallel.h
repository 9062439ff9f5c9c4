// The parallel port's row of the backend table, whole: its data register on
// real hardware through the kernel's ppdev driver, or by direct I/O where the
// kernel has no parport there, at the build's address or the one --port
// names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/port.h"
#include "port/backend.h"
#include "port/sys.h"

namespace tirelk {


enum class PortMethod { automatic, ppdev, direct };

struct HwConfig {
    long lpt_base = 0x278;
    std::string device;  // a ppdev device chosen by name: used instead of the lookup by address
    PortMethod method = PortMethod::automatic;
    std::string proc_dir = "/proc/sys/dev/parport";
    std::string dev_dir = "/dev";
};

// ppdev: the port claimed exclusively for the whole run; each read is one
// PPRDATA, each write one PPWDATA.
class PpdevPort : public Port {
public:
    PpdevPort(Sys& sys, int fd, std::string device);
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    uint8_t read() override;
    void write(uint8_t value) override;
    // The access that failed, once one has: no further access is made.
    std::string lost() const override { return lost_; }

private:
    void lose(const char* what);

    Sys& sys_;
    int fd_;
    std::string device_;
    std::string lost_;
    uint8_t last_ = 0;  // what a read answers once the port is lost
};

// Direct I/O on the one port address ioperm granted.
class DirectPort : public Port {
public:
    DirectPort(Sys& sys, unsigned short base) : sys_(sys), base_(base) {}
    uint8_t read() override { return sys_.inb(base_); }
    void write(uint8_t value) override { sys_.outb(value, base_); }

private:
    Sys& sys_;
    unsigned short base_;
};

// Opens the port as configured, or returns null with what was tried.
std::unique_ptr<Port> open_hw_port(Sys& sys, const HwConfig& cfg, PortFailure& failure);


// "0x378", "888", "0xd010": an I/O address, decimal or 0x hex, from 0x100.
bool parse_address(const std::string& text, long& out);

bool parallel_claims(const std::string& port_arg);
std::unique_ptr<Port> open_parallel(const PortRequest& request, PortFailure& failure);

// The built-in port's address (a build may choose another).
#ifndef TIRELK_LPT_BASE
#define TIRELK_LPT_BASE 0x278
#endif
#define TIRELK_TEXT_OF(x) #x
#define TIRELK_TEXT(x) TIRELK_TEXT_OF(x)

inline constexpr PortBackend parallel_backend = {
    "parallel port",
    "the PC's parallel port",
    "a device (/dev/parport0) or an I/O address from 0x100 to 0xffff, decimal or 0x hex (0x378, 888)",
    "  --port PORT     the parallel port: a ppdev device (/dev/parport0) or an I/O\n"
    "                  address from 0x100, decimal or 0x hex (0x378, 888, 0xd010):\n"
    "                  the kernel's parport there through ppdev, else direct I/O;\n"
    "                  without --port, the one at " TIRELK_TEXT(TIRELK_LPT_BASE) "\n",
    parallel_claims,
    open_parallel,
    nullptr,
};

}  // namespace tirelk
