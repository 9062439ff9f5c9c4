// Bit-banged serial frames to the PLL and DDS boards over the port's data
// register.
//
// Line map of the data register:
//   bit 0  data (both boards)        bit 3  DDS transfer
//   bit 1  clock (both boards)       bit 5  PLL enable
//   bit 2  DDS enable                bits 4, 6, 7  not ours: always written as read
// Every operation reads the port first and writes back the lines it does not
// drive at the levels it read, so it never needs to know who else set them.
#pragma once

#include <cstdint>

#include "link/port.h"
#include "variants/variant.h"

namespace tirelk {

struct Link {
    Port& port;
    const Variant& variant;
    int16_t lpt_dat = 0;  // port copy captured by enb_PLL, data/clock/PLL enable cleared
};

uint8_t inportb(Link& l);
void outportb(Link& l, uint8_t value);

// PLL frame, most significant bit first, clocked on the rising edge while
// the PLL enable line is high.
void enb_PLL(Link& l, int16_t d);
void clk_bit(Link& l, int16_t d);
void load_PLL(Link& l, int32_t data, int16_t bit_no);  // bit_no 1..32

// Register words of the variant's PLL board.
int32_t R_word(const Variant& v, int32_t data);
int32_t N_word(const Variant& v, int32_t data);

void load_C(Link& l, int32_t data);
void load_R(Link& l, int32_t data);
void load_N(Link& l, int32_t data);

// DDS frame: 32 bits, least significant first; the DDS takes the word only
// at the next transfer pulse.
void load_DDS_N(Link& l, int32_t N);
void txfr_DDS(Link& l);

}  // namespace tirelk
