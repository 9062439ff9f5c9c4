// Start-up settings of a run.
#include "plan/synth.h"

namespace tirelk {

// Builds a run's initial state from its variant; make_synth calls start_settings, then copies the
// start-up frequency into tuned_freq.
Settings start_settings(const Variant& v)
{
    Settings set;
    set.freq = v.freq_start;
    set.PLL_xtal = 10.7;
    set.PLL_R = v.PLL_R_start;
    set.PLL_fref = set.PLL_xtal / set.PLL_R;
    set.PLL_C = v.PLL_C_start;
    set.DDS_xref = 50.0;
    set.offset = 0;
    set.hop = 0;
    // oldPLL_N stays 0, which makes the first accepted re-tune load the PLL registers.
    return set;
}

Synth make_synth(const Variant& v, Port& port, std::FILE* out)
{
    Synth s{v, start_settings(v), Link{port, v}, out, false, false, false, 0, {}};
    s.tuned_freq = s.set.freq;
    return s;
}

}  // namespace tirelk
