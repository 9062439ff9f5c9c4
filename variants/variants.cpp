// The U and V board tables.
#include "variants/variant.h"

namespace tirelk {

const Variant variant_U = {
    .name = "U",
    .program = "tirelku",
    .banner = "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n",
    .freq_start = 650.0,
    .PLL_R_start = 107,
    .PLL_C_start = 0x48,
    .N_min = 4032,    // 0xFC0
    .N_max = 262143,  // 0x3FFFF: 12 bits of N div 64 and 6 bits of N mod 64
    .warn_N_out_of_range = true,
    .R_fixed = 0x2000,  // word bits 15-13 read 001
    .R_mask = 0x1FFF,
    .R_bits = 16,
    .N_form = NWordForm::prescaler_split,
    .N_fixed = 0xB00000,  // word bits 23-20 read 1011
    .N_bits = 24,
    .has_charge_pump = true,
    .hop_retunes_at_end = true,
};

const Variant variant_V = {
    .name = "V",
    .program = "tirelkv",
    .banner = "\n** DDS/RENKV driver: SORVAN-1 driven TIRELK-V **\n",
    .freq_start = 50.0,
    .PLL_R_start = 45,
    .PLL_C_start = 0,
    .N_min = 40,     // 0x28
    .N_max = 65536,  // 0x10000: the 16-bit N register reads 0 as 65536
    .warn_N_out_of_range = false,
    .R_fixed = 0,
    .R_mask = -1,  // no masking: the frame keeps the low 15 bits
    .R_bits = 15,
    .N_form = NWordForm::plain,
    .N_fixed = 0,
    .N_bits = 16,
    .has_charge_pump = false,
    .hop_retunes_at_end = false,
};

}  // namespace tirelk
