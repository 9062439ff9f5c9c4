// The two PLL boards the driver knows, described as data.
//
// Everything that differs between the U and the V board is in one table
// entry; every function of the driver is shared and reads only this table.
#pragma once

#include <cstdint>

namespace tirelk {

// How the N register word is built from the divide ratio.
enum class NWordForm {
    plain,           // the low n bits of N as they are
    prescaler_split  // fixed top nibble, N div 64 in bits 19-8, N mod 64 in bits 5-0
};

struct Variant {
    const char* name;    // "U" or "V"
    const char* program; // the real-port program: "tirelku" or "tirelkv"
    const char* banner;  // printed with one line end added

    // Start values of the settings that differ between the boards.
    double freq_start;
    int32_t PLL_R_start;
    int32_t PLL_C_start;

    // Divide ratios the PLL board accepts, both inclusive.
    int32_t N_min;
    int32_t N_max;
    bool warn_N_out_of_range;  // prints the warning on a refused re-tune

    // R register word: (R AND R_mask) OR R_fixed, the low R_bits bits sent.
    int32_t R_fixed;
    int32_t R_mask;
    int16_t R_bits;

    // N register word: built as N_form says, OR N_fixed, the low N_bits sent.
    NWordForm N_form;
    int32_t N_fixed;
    int16_t N_bits;

    bool has_charge_pump;        // the 'i' command and its help line
    bool hop_retunes_at_end;     // the hop test tunes freq + offset once more when it ends
};

extern const Variant variant_U;
extern const Variant variant_V;

}  // namespace tirelk
