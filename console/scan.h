// Number scanners for the command arguments.
//
// Each skips leading white space, reads the longest number it can and ignores
// the rest of the text. A scan that finds no number returns false and leaves
// the target alone, so the setting behind it does not change.
#pragma once

#include <cstdint>

namespace tirelk {

// Decimal floating point: optional sign, digits with an optional point (at
// least one digit), optional exponent. Words such as inf or nan are no number,
// nor is a value beyond the double range (1e400); a value too small for a
// normal double is read as the nearest double (1e-400 reads as 0).
bool scan_lf(const char* text, double& out);

// Optionally signed decimal integer, 32 bits. Values beyond the range are
// held at the nearest limit, as the C library's strtol does.
bool scan_ld(const char* text, int32_t& out);

// Optionally signed hexadecimal integer, with or without 0x/0X, taken as a
// 32-bit pattern: -1 reads as 0xFFFFFFFF, values beyond 32 bits as 0xFFFFFFFF
// (strtoul's rules).
bool scan_lx(const char* text, int32_t& out);

// Optionally signed decimal integer, 16 bits; values beyond the range are held
// at the nearest limit.
bool scan_d(const char* text, int16_t& out);

}  // namespace tirelk
