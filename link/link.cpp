// PLL and DDS loaders. No delays anywhere: setup and hold come from the order
// of the writes alone (data is set one write before the clock rises and held
// until the write after it; enables change only while the clock is low).
#include "link/link.h"

#include "link/lines.h"

namespace tirelk {

namespace {
constexpr uint8_t DATA = line::data;
constexpr uint8_t CLOCK = line::clock;
constexpr uint8_t DDS_ENABLE = line::dds_enable;
constexpr uint8_t DDS_TRANSFER = line::dds_transfer;
constexpr uint8_t PLL_ENABLE = line::pll_enable;
}  // namespace

uint8_t inportb(Link& l) { return l.port.read(); }

void outportb(Link& l, uint8_t value) { l.port.write(value); }

void enb_PLL(Link& l, int16_t d)
{
    l.lpt_dat = static_cast<int16_t>(inportb(l) & ~(DATA | CLOCK | PLL_ENABLE) & 0xFF);
    outportb(l, static_cast<uint8_t>(d ? (l.lpt_dat | PLL_ENABLE) : l.lpt_dat));
}

void clk_bit(Link& l, int16_t d)
{
    const uint8_t b = d ? DATA : 0;
    outportb(l, static_cast<uint8_t>(l.lpt_dat | PLL_ENABLE | b));
    outportb(l, static_cast<uint8_t>(l.lpt_dat | PLL_ENABLE | CLOCK | b));
}

void load_PLL(Link& l, int32_t data, int16_t bit_no)
{
    // Unsigned so that a 32-bit frame walks the mask from bit 31 down with
    // zeros entering at the top.
    uint32_t bitmask = uint32_t{1} << (bit_no - 1);
    const uint32_t bits = static_cast<uint32_t>(data);
    enb_PLL(l, 1);
    for (int16_t i = 0; i < bit_no; ++i) {
        clk_bit(l, (bits & bitmask) != 0);
        bitmask >>= 1;
    }
    enb_PLL(l, 0);
}

int32_t R_word(const Variant& v, int32_t data) { return (data & v.R_mask) | v.R_fixed; }

int32_t N_word(const Variant& v, int32_t data)
{
    if (v.N_form == NWordForm::plain)
        return data | v.N_fixed;
    const int32_t PLL_A_reg = data & 0x3F;
    // Shift the bit pattern: N may be negative, and a left shift of a
    // negative signed value is not defined before C++20's rules for it.
    const int32_t PLL_N_reg = static_cast<int32_t>((static_cast<uint32_t>(data) << 2) & 0xFFF00u);
    return v.N_fixed | PLL_N_reg | PLL_A_reg;
}

void load_C(Link& l, int32_t data) { load_PLL(l, data, 8); }

void load_R(Link& l, int32_t data) { load_PLL(l, R_word(l.variant, data), l.variant.R_bits); }

void load_N(Link& l, int32_t data) { load_PLL(l, N_word(l.variant, data), l.variant.N_bits); }

void load_DDS_N(Link& l, int32_t N)
{
    const auto w = static_cast<uint8_t>(inportb(l) & ~(DATA | CLOCK | DDS_TRANSFER) & 0xFF);
    uint32_t word = static_cast<uint32_t>(N);
    outportb(l, w);
    for (int i = 0; i < 32; ++i) {
        const uint8_t d = word & 1u;
        outportb(l, static_cast<uint8_t>(w | DDS_ENABLE | d));
        outportb(l, static_cast<uint8_t>(w | DDS_ENABLE | CLOCK | d));
        word >>= 1;
    }
    outportb(l, w);
}

void txfr_DDS(Link& l)
{
    const uint8_t w = inportb(l);
    outportb(l, static_cast<uint8_t>(w | DDS_TRANSFER));
    outportb(l, w);
}

}  // namespace tirelk
