// Frequency plan: N gives the coarse step, the DDS the fine one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plan/synth.h"

namespace tirelk {

// DDS tuning word for an output of f MHz from a clock of DDS_xref MHz: the
// low 32 bits of f / DDS_xref * 2^32 truncated. Empty when that product is
// not a number or too large to truncate to 64 bits.
std::optional<int32_t> f2N(double f, double DDS_xref);

// What a re-tune to MHz loads: the divide ratio and the DDS tuning word.
struct Tuning {
    int32_t N;
    int32_t word;
};
// Empty when set_freq would refuse MHz (N out of the board's range, or no N
// or tuning word can be formed).
std::optional<Tuning> plan_tuning(const Synth& s, double MHz);

// Re-tunes both boards to MHz. Returns 0 when tuned, 1 when refused (N out of
// the board's range, or no N or tuning word can be formed); a refused request
// writes nothing to the port.
int16_t set_freq(Synth& s, double MHz);
// The same with the plan plan_tuning(s, MHz) gave, made once by the caller.
int16_t set_freq(Synth& s, double MHz, const std::optional<Tuning>& t);

// MHz / PLL_fref + 0.5: the divide ratio a request rounds to, once truncated.
double rounded_N(const Settings& st, double MHz);

// The truncated ratio as the out-of-range warning shows it: the integer where
// it has 64 bits ("4294972296"), else "inf", "-inf", "nan" or "6.955e+304".
std::string N_text(double rounded);

// Outputs from the lowest to the highest N the board takes, with the current
// R and crystal; every frequency in between is accepted. Empty when no
// comparison frequency can be formed (a crystal of 0).
struct TuningRange {
    double min_MHz;
    double max_MHz;
    bool empty;
};
TuningRange tuning_range(const Synth& s);

}  // namespace tirelk
