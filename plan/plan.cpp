// set_freq and f2N.
//
// Arithmetic outside the plan's range (a crystal of 0, overflow, infinities,
// NaN) is refused like an out-of-range N rather than truncated: converting such
// a double to an integer has no defined result, and a board must never be
// loaded with a word nobody asked for. Likewise a rounded quotient that does
// not fit in 32 bits is refused instead of being loaded as its low 32 bits.
#include "plan/plan.h"

#include <cinttypes>
#include <cmath>

namespace tirelk {

namespace {

constexpr double two_pow_63 = 9223372036854775808.0;

// Truncation toward zero when the value has one in 64 bits.
std::optional<int64_t> trunc64(double x)
{
    if (!(std::fabs(x) < two_pow_63))  // also false for NaN
        return std::nullopt;
    return static_cast<int64_t>(x);
}

void warn_N(Synth& s, double rounded)
{
    if (s.variant.warn_N_out_of_range)
        std::fprintf(s.out, "Warning: PLL 'N' out of range! (N=%s)\n", N_text(rounded).c_str());
}

}  // namespace

double rounded_N(const Settings& st, double MHz) { return MHz / st.PLL_fref + 0.5; }

std::string N_text(double rounded)
{
    if (std::isnan(rounded))
        return "nan";
    // The truncated value itself where it is a 64-bit integer, even beyond 32
    // bits; beyond that in exponent form rather than a 300-digit number.
    char buf[32];
    if (const auto n = trunc64(rounded))
        std::snprintf(buf, sizeof buf, "%" PRId64, *n);
    else
        std::snprintf(buf, sizeof buf, "%g", std::trunc(rounded));
    return buf;
}

TuningRange tuning_range(const Synth& s)
{
    const double fref = s.set.PLL_fref;
    // A crystal of 0 (or one that makes the comparison frequency infinite or
    // NaN) leaves no N to form; a negative one turns the range round.
    if (!std::isfinite(fref) || fref == 0)
        return {0, 0, true};
    const double a = s.variant.N_min * fref;
    const double b = s.variant.N_max * fref;
    return {std::fmin(a, b), std::fmax(a, b), false};
}

std::optional<int32_t> f2N(double f, double DDS_xref)
{
    const auto t = trunc64(f / DDS_xref * 4294967296.0);
    if (!t)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*t)));
}

std::optional<Tuning> plan_tuning(const Synth& s, double MHz)
{
    const Settings& st = s.set;
    const auto n64 = trunc64(rounded_N(st, MHz));
    if (!n64 || *n64 < s.variant.N_min || *n64 > s.variant.N_max)
        return std::nullopt;
    const auto PLL_N = static_cast<int32_t>(*n64);
    const double DDS_freq = (MHz / PLL_N) * st.PLL_R;
    const auto word = f2N(DDS_freq, st.DDS_xref);
    if (!word)
        return std::nullopt;
    return Tuning{PLL_N, *word};
}

int16_t set_freq(Synth& s, double MHz) { return set_freq(s, MHz, plan_tuning(s, MHz)); }

int16_t set_freq(Synth& s, double MHz, const std::optional<Tuning>& t)
{
    Settings& st = s.set;
    if (!t) {
        warn_N(s, rounded_N(st, MHz));
        return 1;
    }
    const int32_t PLL_N = t->N;
    if (PLL_N == st.oldPLL_N) {
        load_DDS_N(s.link, t->word);
        txfr_DDS(s.link);
        return 0;
    }
    st.oldPLL_N = PLL_N;
    load_DDS_N(s.link, t->word);
    load_C(s.link, st.PLL_C);
    load_R(s.link, st.PLL_R);
    load_N(s.link, PLL_N);
    txfr_DDS(s.link);
    return 0;
}

}  // namespace tirelk
