// Frequency plan: N gives the coarse step, the DDS the fine one.
#pragma once

#include <cstdint>
#include <optional>

#include "plan/synth.h"

namespace tirelk {

// DDS tuning word for an output of f MHz from a clock of DDS_xref MHz: the
// low 32 bits of f / DDS_xref * 2^32 truncated. Empty when that product is
// not a number or too large to truncate to 64 bits.
std::optional<int32_t> f2N(double f, double DDS_xref);

// Re-tunes both boards to MHz. Returns 0 when tuned, 1 when refused (N out of
// the board's range, or no N or tuning word can be formed); a refused request
// writes nothing to the port.
int16_t set_freq(Synth& s, double MHz);

}  // namespace tirelk
