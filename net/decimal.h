// Network numbers as decimal text: a frequency in Hz, kHz or GHz becomes MHz
// by moving the decimal exponent in the text, not by dividing a double, so
// that "FREQ 0.53275 GHZ", "F 532750000" and the console's f532.75 give the
// same double and so the same port traffic.
#pragma once

#include <string>
#include <string_view>

namespace tirelk {

// A finite decimal number and nothing else ([sign] digits [. digits]
// [e [sign] digits]), read with its exponent moved by shift: the value
// number x 10^shift, as the correctly rounded double of that exact decimal.
// False for anything else, and for a value beyond the double range.
bool decimal_scaled(std::string_view number, int shift, double& out);

}  // namespace tirelk
