// The synthesizer's settings and the state one run of the driver works on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "link/link.h"
#include "variants/variant.h"

namespace tirelk {

// Frequencies in MHz.
struct Settings {
    double freq = 0;      // requested output, before the offset
    double offset = 0;    // added to freq at every re-tune
    double hop = 0;       // hop-test distance
    double PLL_xtal = 0;  // PLL reference input, also the nominal DDS output
    int32_t PLL_R = 1;    // PLL reference divisor, at least 1
    double PLL_fref = 0;  // comparison frequency, always PLL_xtal / PLL_R
    int32_t PLL_C = 0;    // PLL configuration byte (whole value as typed)
    double DDS_xref = 0;  // DDS clock
    int32_t oldPLL_N = 0; // N last loaded; 0 forces a full PLL reload
};

struct Synth {
    const Variant& variant;
    Settings set;
    Link link;
    std::FILE* out;             // the operator's console
    bool in_hop_test = false;   // the hop test has the boards
    bool in_sweep = false;      // a sweep or a list has them
    bool in_retune = false;     // a re-tune and its report are under way (output may wait in it)
    // The set point (before the offset then in force) of the last re-tune the
    // boards took: what they make, also after the console set a frequency
    // they refused. The start-up frequency until then.
    double tuned_freq = 0;
    // What the last re-tune came to, for those who ask (the network): the
    // request, and when accepted the N and DDS word loaded and whether the
    // PLL registers were reloaded.
    struct LastRetune {
        bool any = false;       // a re-tune has been asked for
        double request_MHz = 0;
        bool refused = false;
        int32_t N = 0;
        int32_t word = 0;
        bool reloaded = false;
    } last;
};

// The variant's start-up settings.
Settings start_settings(const Variant& v);

// A synthesizer with the variant's start-up settings, nothing sent yet.
Synth make_synth(const Variant& v, Port& port, std::FILE* out);

}  // namespace tirelk
