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

// The text print makes of an end of the accepted range [lo_MHz, hi_MHz] in
// hertz, moved toward the inside until it reads back (as decimal_scaled with
// shift -6 reads it) inside the range: a client that writes the reported end
// back is never refused. step_hz is what print's last digit is worth at end.
using HzPrinter = std::string (*)(double hz);
std::string range_end_text(bool upper, double lo_MHz, double hi_MHz, HzPrinter print, double step_hz);

// The text print makes of a set point in hertz: to the nearest, but moved
// toward the inside of [lo_MHz, hi_MHz] when the set point is inside and
// its nearest text is not (a set point at the top of the range, FREQ MAX's),
// so that what a get says is accepted when it is written back.
std::string set_point_text(double MHz, double lo_MHz, double hi_MHz, HzPrinter print, double step_hz);

}  // namespace tirelk
