// The parallel port's row: which --port values are its, and opening the port
// at the build's address (TIRELK_LPT_BASE, TIRELK_PORT_METHOD) or the one
// named.
#include "port/parallel.h"

#include <memory>

#include "port/hw_port.h"

#ifndef TIRELK_LPT_BASE
#define TIRELK_LPT_BASE 0x278
#endif
#ifndef TIRELK_PORT_METHOD
#define TIRELK_PORT_METHOD automatic
#endif

namespace tirelk {

// A leading 0 is refused rather than read as octal ("0370" would be 0xF8, a
// motherboard device), and so is anything below 0x100, where the PC's own
// devices sit.
bool parse_address(const std::string& text, long& out)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of(allowed) != std::string::npos ||
        (!hex && digits[0] == '0'))
        return false;
    const long v = std::stol(digits, nullptr, hex ? 16 : 10);
    if (v < 0x100 || v > 0xFFFF)
        return false;
    out = v;
    return true;
}

bool parallel_claims(const std::string& port_arg)
{
    long address = 0;
    return (!port_arg.empty() && port_arg[0] == '/') || parse_address(port_arg, address);
}

OpenedPort open_parallel(const PortRequest& request, PortFailure& failure)
{
    HwConfig cfg;
    cfg.lpt_base = TIRELK_LPT_BASE;
    cfg.method = PortMethod::TIRELK_PORT_METHOD;
    // A device path is that ppdev device; an address is the kernel's parport
    // there, else direct I/O there.
    if (!request.port_arg.empty() && request.port_arg[0] == '/') {
        cfg.device = request.port_arg;
    } else if (!request.port_arg.empty()) {
        parse_address(request.port_arg, cfg.lpt_base);
        cfg.method = PortMethod::automatic;
    }
    OpenedPort opened;
    cfg.on_lost = lost_teller(opened);
    opened.port = open_hw_port(request.sys, cfg, failure);
    return opened;
}

}  // namespace tirelk
