// The boards on an FTDI USB adapter (FT232R, FT232H) in asynchronous
// bit-bang mode through libftdi: the data-register byte goes out as it is on
// ADBUS0-7, the five driven lines as outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/lines.h"
#include "port/line_map.h"
#include "port/backend.h"

struct ftdi_context;

namespace tirelk {

// Bytes a second asked of the adapter: a byte every 16 us, well below the
// some 1 MB/s a PC's ISA parallel port writes, so that boards built for a
// parallel port see no faster edges. libftdi sets the divisor by its
// bit-bang rule (the rate times 4).
constexpr int ftdi_default_rate = 62500;
// By default each driven line is the adapter's pin of the same number as its
// data-register bit: D0-D3 and D5.
constexpr LineMap ftdi_default_map = [] {
    LineMap m{};
    for (size_t i = 0; i < driven_lines.size(); ++i)
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (driven_lines[i].mask == (1u << bit))
                m[i] = bit;
    return m;
}();

// "ftdi", "ftdi:DESC", "ftdi:MAP" or "ftdi:DESC:MAP", DESC in libftdi's forms
// (d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL), MAP the
// driven lines on D0-D7 ("data=0,clock=1,..."), any of them with "@RATE"
// (bytes a second) after it.
struct FtdiChoice {
    std::string desc;  // empty: the one FT232R or FT232H attached
    int rate = ftdi_default_rate;
    LineMap map = ftdi_default_map;
};
bool parse_ftdi_port(const std::string& port_arg, FtdiChoice& out, std::string& why);

// The adapter's pins for a data-register byte, and the pins that are outputs.
uint8_t ftdi_pins(const LineMap& map, uint8_t value);
uint8_t ftdi_direction(const LineMap& map);

// A libftdi context: freed, and its adapter closed once one was opened, on
// every way out.
class FtdiContext {
public:
    FtdiContext();
    ~FtdiContext();
    FtdiContext(FtdiContext&& other) noexcept : ctx_(other.ctx_), open_(other.open_) { other.ctx_ = nullptr; }
    FtdiContext(const FtdiContext&) = delete;
    FtdiContext& operator=(const FtdiContext&) = delete;
    FtdiContext& operator=(FtdiContext&&) = delete;

    ftdi_context* get() const { return ctx_; }
    // An adapter is open on it: closed with it.
    void opened() { open_ = true; }

private:
    ftdi_context* ctx_;
    bool open_ = false;
};

// Writes are queued and sent at the flush in one bulk transfer (libftdi
// splits only past its chunk size); reads answer the byte last written.
class FtdiPort : public Port {
public:
    FtdiPort(FtdiContext ctx, const LineMap& map) : ctx_(std::move(ctx)), map_(map)
    {
    }

    uint8_t read() override { return held_; }
    void write(uint8_t value) override;
    void flush() override;
    std::string lost() const override { return lost_; }

private:
    FtdiContext ctx_;
    LineMap map_;
    std::vector<uint8_t> queue_;
    uint8_t held_ = 0x00;
    std::string lost_;  // the failed transfer, once one has: nothing more is sent
};

bool ftdi_claims(const std::string& port_arg);
std::unique_ptr<Port> open_ftdi(const PortRequest& request, PortFailure& failure);

inline constexpr PortBackend ftdi_backend = {
    "FTDI adapter",
    "an FTDI USB adapter",
    "ftdi[:DESC][:MAP][@RATE] for an FTDI USB adapter",
    "                  ftdi[:DESC][:MAP][@RATE]: an FT232R or FT232H USB adapter in\n"
    "                  bit-bang mode (DESC d:BUS/ADDR, i:VID:PID[:INDEX],\n"
    "                  s:VID:PID:SERIAL; without it the one attached), MAP the\n"
    "                  lines on its D0-D7 (data=0,clock=1,dds-enable=2,\n"
    "                  dds-transfer=3,pll-enable=5 by default), RATE bytes a\n"
    "                  second (62500)\n",
    ftdi_claims,
    open_ftdi,
    nullptr,
};

}  // namespace tirelk
