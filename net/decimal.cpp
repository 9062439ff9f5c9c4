// Exponent shifting on the decimal text, then one correctly rounded strtod
// (the "C" locale is in force: the program never calls setlocale).
#include "net/decimal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tirelk {

bool decimal_scaled(std::string_view number, int shift, double& out)
{
    size_t i = 0;
    const size_t n = number.size();
    // Any length the line allows, as on the console.
    if (n == 0)
        return false;
    if (number[i] == '+' || number[i] == '-')
        ++i;
    size_t digits = 0;
    while (i < n && number[i] >= '0' && number[i] <= '9')
        ++i, ++digits;
    if (i < n && number[i] == '.') {
        ++i;
        while (i < n && number[i] >= '0' && number[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    const std::string_view mantissa = number.substr(0, i);
    long exponent = 0;
    if (i < n && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < n && (number[i] == '+' || number[i] == '-'))
            minus = number[i++] == '-';
        size_t exp_digits = 0;
        while (i < n && number[i] >= '0' && number[i] <= '9') {
            // Held far beyond any double's range: the result is then 0 or
            // out of range either way.
            if (exponent < 100000)
                exponent = exponent * 10 + (number[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0)
            return false;
        if (minus)
            exponent = -exponent;
    }
    if (i != n)
        return false;
    const std::string text = std::string(mantissa) + "e" + std::to_string(exponent + shift);
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // Too large: no number. Too small reads as the nearest double, as on
    // the console.
    if (!std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string set_point_text(double MHz, double lo_MHz, double hi_MHz, HzPrinter print, double step_hz)
{
    double hz = MHz * 1e6;
    std::string text = print(hz);
    if (!(MHz >= lo_MHz && MHz <= hi_MHz))
        return text;  // outside already (the settings changed since): as it is
    // A few of print's steps at most: the value was printed to the nearest.
    for (int i = 0; i < 8; ++i) {
        double back = 0;
        if (!decimal_scaled(text, -6, back) || (back >= lo_MHz && back <= hi_MHz))
            break;
        const bool down = back > hi_MHz;
        const double inside = down ? std::nextafter(hz, -HUGE_VAL) : std::nextafter(hz, HUGE_VAL);
        hz = down ? std::fmin(inside, hz - step_hz) : std::fmax(inside, hz + step_hz);
        text = print(hz);
    }
    return text;
}

std::string range_end_text(bool upper, double lo_MHz, double hi_MHz, HzPrinter print, double step_hz)
{
    return set_point_text(upper ? hi_MHz : lo_MHz, lo_MHz, hi_MHz, print, step_hz);
}

}  // namespace tirelk
