// The boards on a Linux GPIO chip (a Raspberry Pi's header, another board's
// GPIO lines): one line for each data-register bit the driver changes, set
// through the kernel's GPIO character device (the v2 line ioctls).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/lines.h"
#include "port/line_map.h"
#include "port/backend.h"
#include "port/sys.h"

namespace tirelk {

// The chip's line offset for each driven line, in the order of driven_lines.
using GpioMap = LineMap;

// The Raspberry Pi header: BCM 17, 27, 22, 23, 24 (pins 11, 13, 15, 16, 18).
constexpr GpioMap raspberry_pi_map = {17, 27, 22, 23, 24};

// "gpio", "gpio:CHIP" or "gpio:CHIP:MAP", MAP "data=N,clock=N,dds-enable=N,
// dds-transfer=N,pll-enable=N" (each once, any order). False with why for a
// value that does not parse.
struct GpioLines {
    std::string chip;  // empty: the Raspberry Pi's chip
    GpioMap map = raspberry_pi_map;
};
bool parse_gpio_port(const std::string& port_arg, GpioLines& out, std::string& why);

// The data register on the lines: reads answer the byte last written, from
// memory; each write sets all five lines in one call. Bits 4, 6 and 7 have
// no line and keep their level in the byte held.
class GpioPort : public Port {
public:
    GpioPort(Sys& sys, int request_fd, std::string chip) : sys_(sys), fd_(request_fd), chip_(std::move(chip))
    {
    }
    ~GpioPort() override;
    GpioPort(const GpioPort&) = delete;
    GpioPort& operator=(const GpioPort&) = delete;

    uint8_t read() override { return held_; }
    void write(uint8_t value) override;
    std::string lost() const override { return lost_; }

private:
    Sys& sys_;
    int fd_;
    std::string chip_;
    uint8_t held_ = 0x00;  // the lines are requested low
    std::string lost_;  // the failed access, once one has: nothing more is sent
};

// Opens the chip and requests the lines as outputs, all low, with program as
// their consumer. dev_dir is where the chips are (/dev).
std::unique_ptr<Port> open_gpio_port(Sys& sys, const std::string& program, const GpioLines& want,
                                     const std::string& dev_dir,
                                     PortFailure& failure);

bool gpio_claims(const std::string& port_arg);
std::unique_ptr<Port> open_gpio(const PortRequest& request, PortFailure& failure);

// "This computer has GPIO chips: ..." when /dev holds any, else empty.
std::string gpio_found_here();

inline constexpr PortBackend gpio_backend = {
    "GPIO chip",
    "a GPIO chip",
    "gpio[:CHIP[:data=N,clock=N,dds-enable=N,dds-transfer=N,pll-enable=N]] for a GPIO chip",
    "                  gpio[:CHIP[:MAP]]: the lines of a GPIO chip (/dev/gpiochipN,\n"
    "                  gpiochipN or its label; without it the Raspberry Pi's), MAP\n"
    "                  data=N,clock=N,dds-enable=N,dds-transfer=N,pll-enable=N\n"
    "                  (default BCM 17, 27, 22, 23, 24: header pins 11, 13, 15, 16, 18)\n",
    gpio_claims,
    open_gpio,
    gpio_found_here,
};

}  // namespace tirelk
