// The parallel port's row: getting and keeping the port (ppdev, direct I/O),
// explaining every way that fails, which --port values are its, and opening
// it at the build's address (TIRELK_LPT_BASE, TIRELK_PORT_METHOD) or the one
// named.
#include "port/parallel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include "port/parport_lookup.h"

#ifndef TIRELK_PORT_METHOD
#define TIRELK_PORT_METHOD automatic
#endif

namespace tirelk {


namespace {

std::string hex(long value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", value);
    return buf;
}

std::string errno_text(int err) { return std::strerror(err); }

// ppdev: open, exclusive claim. Returns the port or null with the reason
// and the likely fix.
std::unique_ptr<Port> open_ppdev(Sys& sys, const std::string& device, std::string& why, std::string& fix)
{
    SysFd held(sys, sys.open(device.c_str(), O_RDWR | O_CLOEXEC));
    const int fd = held.get();
    if (fd < 0) {
        const int err = errno;
        why = "cannot open " + device + ": " + errno_text(err);
        if (err == EACCES || err == EPERM)
            fix = "The ppdev device nodes belong to group lp: add yourself to it (sudo usermod -aG lp $USER) "
                  "and log in again.";
        else if (err == ENOENT || err == ENODEV || err == ENXIO)
            fix = "Load the ppdev module: sudo modprobe ppdev.";
        return nullptr;
    }
    // Exclusive: no other driver (the printer driver lp) may share the port
    // while the boards are driven. PPEXCL has to come before the claim.
    if (sys.ioctl(fd, PPEXCL, nullptr) < 0 || sys.ioctl(fd, PPCLAIM, nullptr) < 0) {
        const int err = errno;
        why = "cannot claim " + device + ": " + errno_text(err);
        if (err == EBUSY || err == ENXIO)
            fix = "The port is busy: the printer driver lp holds it. Unload it (sudo rmmod lp) or keep it "
                  "from loading (blacklist lp).";
        return nullptr;
    }
    return std::make_unique<PpdevPort>(sys, held.release(), device);
}

std::unique_ptr<Port> open_direct(Sys& sys, const HwConfig& cfg, std::string& why, std::string& fix)
{
    if (cfg.lpt_base < 0 || cfg.lpt_base > 0xFFFF) {
        why = "the address " + hex(cfg.lpt_base) + " is no I/O port address";
        return nullptr;
    }
    if (sys.ioperm(static_cast<unsigned long>(cfg.lpt_base), 1, 1) < 0) {
        const int err = errno;
        why = "ioperm(" + hex(cfg.lpt_base) + ") failed: " + errno_text(err);
        if (err == EPERM)
            fix = "Direct I/O needs root (or CAP_SYS_RAWIO); better, let the kernel's parport_pc and ppdev "
                  "drivers handle the port and use ppdev.";
        else if (err == ENOSYS)
            fix = "This kernel does not allow direct port access: use ppdev (sudo modprobe parport_pc ppdev).";
        return nullptr;
    }
    return std::make_unique<DirectPort>(sys, static_cast<unsigned short>(cfg.lpt_base));
}

}  // namespace

PpdevPort::PpdevPort(Sys& sys, int fd, std::string device) : sys_(sys), fd_(fd), device_(std::move(device))
{
}

PpdevPort::~PpdevPort()
{
    sys_.ioctl(fd_, PPRELEASE, nullptr);
    sys_.close(fd_);
}

void PpdevPort::lose(const char* what)
{
    lost_ = what + (" on " + device_) + " failed: " + errno_text(errno) + "; the boards are no longer being programmed";
}

// Once an access has failed the port is left alone: the driver reports it
// and ends after the current line.
uint8_t PpdevPort::read()
{
    unsigned char b = last_;
    if (lost_.empty() && sys_.ioctl(fd_, PPRDATA, &b) < 0)
        lose("PPRDATA");
    return b;
}

void PpdevPort::write(uint8_t value)
{
    unsigned char b = value;
    last_ = value;
    if (lost_.empty() && sys_.ioctl(fd_, PPWDATA, &b) < 0)
        lose("PPWDATA");
}

std::unique_ptr<Port> open_hw_port(Sys& sys, const HwConfig& cfg, PortFailure& failure)
{
    failure = PortFailure{};
    std::string why, fix;
    if (!cfg.device.empty()) {
        if (auto port = open_ppdev(sys, cfg.device, why, fix))
            return port;
        failure.attempts.push_back({"ppdev", why, fix});
        return nullptr;
    }
    failure.what = "the parallel port at lpt_base " + hex(cfg.lpt_base);
    bool kernel_has_it = false;
    if (cfg.method != PortMethod::direct) {
        const std::string device = find_parport_device(cfg.proc_dir, cfg.dev_dir, cfg.lpt_base, why);
        if (!device.empty()) {
            kernel_has_it = true;
            if (auto port = open_ppdev(sys, device, why, fix))
                return port;
        } else if (list_parports(cfg.proc_dir).empty()) {
            fix = "Load the kernel's parallel-port drivers: sudo modprobe parport_pc ppdev.";
        } else {
            fix = "If the port is elsewhere (see /proc/ioports and /proc/sys/dev/parport/*/base-addr), "
                  "name it: --port 0x... or --port /dev/parportN.";
        }
        failure.attempts.push_back({"ppdev", why, fix});
    }
    // The kernel's own driver owns a port it knows: no direct I/O behind its back.
    if (cfg.method != PortMethod::ppdev && !kernel_has_it) {
        why.clear();
        fix.clear();
        if (auto port = open_direct(sys, cfg, why, fix))
            return port;
        failure.attempts.push_back({"direct I/O", why, fix});
    }
    return nullptr;
}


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

std::unique_ptr<Port> open_parallel(const PortRequest& request, PortFailure& failure)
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
    return open_hw_port(request.sys, cfg, failure);
}

}  // namespace tirelk
