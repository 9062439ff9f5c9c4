// Hand-written scanners: they accept exactly the notations the command
// language uses, not everything strtod or scanf would (hex floats, inf, nan,
// locale-dependent points).
#include "console/scan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tirelk {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

// Reads a sign if there is one; returns true for minus.
bool read_sign(const char*& p)
{
    if (*p == '+' || *p == '-')
        return *p++ == '-';
    return false;
}

// Magnitude of a run of digits in the given base, held at limit.
bool read_magnitude(const char*& p, int base, uint64_t limit, uint64_t& mag)
{
    mag = 0;
    bool any = false;
    for (;; ++p) {
        const int d = base == 10 ? (is_digit(*p) ? *p - '0' : -1) : hex_value(*p);
        if (d < 0)
            break;
        any = true;
        mag = mag * base + d;
        if (mag > limit)
            mag = limit;
    }
    return any;
}

}  // namespace

bool scan_lf(const char* text, double& out)
{
    const char* p = skip_space(text);
    const char* start = p;
    read_sign(p);
    bool digits = false;
    while (is_digit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (is_digit(*e)) {
            while (is_digit(*e))
                ++e;
            p = e;
        }
    }
    // strtod on exactly the validated text: correctly rounded, and the "C"
    // locale is in force (the program never calls setlocale).
    const std::string number(start, p);
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value))
        return false;
    out = value;
    return true;
}

bool scan_ld(const char* text, int32_t& out)
{
    const char* p = skip_space(text);
    const bool minus = read_sign(p);
    uint64_t mag;
    if (!read_magnitude(p, 10, uint64_t{1} << 31, mag))
        return false;
    if (minus)
        out = static_cast<int32_t>(-static_cast<int64_t>(mag));
    else
        out = static_cast<int32_t>(mag > INT32_MAX ? INT32_MAX : mag);
    return true;
}

bool scan_lx(const char* text, int32_t& out)
{
    const char* p = skip_space(text);
    const bool minus = read_sign(p);
    // "0x" with no hex digit behind it reads as the number 0, as strtoul does.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
        p += 2;
    uint64_t mag;
    if (!read_magnitude(p, 16, uint64_t{1} << 32, mag))
        return false;
    uint32_t bits;
    if (mag > UINT32_MAX)
        bits = UINT32_MAX;
    else
        bits = minus ? static_cast<uint32_t>(0u - static_cast<uint32_t>(mag)) : static_cast<uint32_t>(mag);
    out = static_cast<int32_t>(bits);
    return true;
}

bool scan_d(const char* text, int16_t& out)
{
    int32_t wide;
    if (!scan_ld(text, wide))
        return false;
    out = static_cast<int16_t>(wide < INT16_MIN ? INT16_MIN : wide > INT16_MAX ? INT16_MAX : wide);
    return true;
}

}  // namespace tirelk
