// A --port line map, "data=N,clock=N,dds-enable=N,dds-transfer=N,pll-enable=N":
// where each driven line goes on a backend's own lines (a GPIO chip's
// offsets, an FTDI adapter's D0-D7).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/lines.h"

namespace tirelk {

// Per driven line, in the order of driven_lines.
using LineMap = std::array<uint32_t, driven_lines.size()>;

// Every driven line named once, each at a number from 0 to highest. False,
// with why, for anything else.
bool parse_line_map(const std::string& text, uint32_t highest, LineMap& out, std::string& why);

}  // namespace tirelk
