// The five lines the driver drives on the data register, as data: the bit of
// each, its name (as a --port line map names it), and the mask of all five.
// The link, the GPIO and the FTDI backends take them from here; the board
// model and the tests' frame decoder keep copies of their own on purpose, so
// that they check the driver instead of repeating it.
#pragma once

#include <array>
#include <cstdint>

namespace tirelk {

namespace line {
inline constexpr uint8_t data = 0x01;          // D0: the serial data of both boards
inline constexpr uint8_t clock = 0x02;         // D1: shifted in on its rising edge
inline constexpr uint8_t dds_enable = 0x04;    // D2: the DDS board listens while high
inline constexpr uint8_t dds_transfer = 0x08;  // D3: a pulse loads the DDS word
inline constexpr uint8_t pll_enable = 0x20;    // D5: the PLL board listens while high
}  // namespace line

struct DrivenLine {
    uint8_t mask;      // its bit in the data register
    const char* name;  // "dds-enable"
};

// In the order the line maps give them.
inline constexpr std::array<DrivenLine, 5> driven_lines = {{
    {line::data, "data"},
    {line::clock, "clock"},
    {line::dds_enable, "dds-enable"},
    {line::dds_transfer, "dds-transfer"},
    {line::pll_enable, "pll-enable"},
}};

// D0-D3 and D5; D4, D6 and D7 are never changed.
inline constexpr uint8_t driven_mask = [] {
    uint8_t m = 0;
    for (const DrivenLine& l : driven_lines)
        m |= l.mask;
    return m;
}();

}  // namespace tirelk
