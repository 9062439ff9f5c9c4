// The boards on an FTDI USB adapter (FT232R, FT232H) in asynchronous
// bit-bang mode through libftdi: the data-register byte goes out as it is on
// ADBUS0-7, the five driven lines as outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/lines.h"
#include "port/backend.h"

struct ftdi_context;

namespace tirelk {

// Bytes a second asked of the adapter: a byte every 16 us, well below the
// some 1 MB/s a PC's ISA parallel port writes, so that boards built for a
// parallel port see no faster edges. libftdi sets the divisor by its
// bit-bang rule (the rate times 4).
constexpr int ftdi_default_rate = 62500;
constexpr uint8_t ftdi_direction_mask = driven_mask;  // the driven lines out; D4, D6, D7 in

// "ftdi" or "ftdi:DESC", DESC in libftdi's forms (d:BUS/ADDR, i:VID:PID,
// i:VID:PID:INDEX, s:VID:PID:SERIAL), either with "@RATE" (bytes a second)
// after it.
struct FtdiChoice {
    std::string desc;  // empty: the one FT232R or FT232H attached
    int rate = ftdi_default_rate;
};
bool parse_ftdi_port(const std::string& port_arg, FtdiChoice& out, std::string& why);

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
    FtdiPort(FtdiContext ctx, std::function<void(const std::string&)> on_lost)
        : ctx_(std::move(ctx)), on_lost_(std::move(on_lost))
    {
    }

    uint8_t read() override { return held_; }
    void write(uint8_t value) override;
    void flush() override;

private:
    FtdiContext ctx_;
    std::function<void(const std::string&)> on_lost_;
    std::vector<uint8_t> queue_;
    uint8_t held_ = 0x00;
    bool lost_ = false;
};

bool ftdi_claims(const std::string& port_arg);
OpenedPort open_ftdi(const PortRequest& request, PortFailure& failure);

inline constexpr PortBackend ftdi_backend = {
    "FTDI adapter",
    "an FTDI USB adapter",
    "ftdi[:DESC][@RATE] for an FTDI USB adapter",
    "                  ftdi[:DESC][@RATE]: an FT232R or FT232H USB adapter in bit-bang\n"
    "                  mode (DESC d:BUS/ADDR, i:VID:PID[:INDEX], s:VID:PID:SERIAL;\n"
    "                  without it the one attached), RATE bytes a second (62500)\n",
    ftdi_claims,
    open_ftdi,
    nullptr,
};

}  // namespace tirelk
