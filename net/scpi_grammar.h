// SCPI's grammar, apart from any command: header patterns as the standard
// writes them ("[SOURce[1]:]FREQuency[:CW|:FIXed]": the short form in
// capitals, optional nodes in brackets, alternatives between bars, an
// instance number 1 where [1] follows a keyword), <NRf> numbers, frequency
// suffixes, NR3 responses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tirelk {

constexpr const char* scpi_not_a_number = "9.91E+37";  // SCPI's NaN

std::string_view scpi_trim(std::string_view s);

// A full header (upper case, no leading colon, no '?') split at its colons.
std::vector<std::string> scpi_nodes(const std::string& full);

// A header pattern, read once: whether nodes are a header it names.
class ScpiPattern {
public:
    explicit ScpiPattern(std::string_view pattern);
    bool matches(const std::vector<std::string>& nodes) const;

    // A keyword: "FREQuency" is FREQ or FREQUENCY, "STOP" only STOP;
    // "SOURce[1]" takes SOUR1 and SOURCE1 too.
    struct Keyword {
        std::string short_form, long_form;
        bool instance = false;
    };
    // Required (one alternative of one keyword) or optional ("[:CW|:FIXed]":
    // alternatives of one or more keywords).
    struct Group {
        bool optional = false;
        std::vector<std::vector<Keyword>> alternatives;
    };

private:
    bool match_from(size_t group, const std::vector<std::string>& nodes, size_t node) const;
    std::vector<Group> groups_;
};

// <NRf> with white space allowed around the exponent's E ("7.01 E 8"): its
// text (as decimal_scaled reads it) and the characters used, 0 when there is
// no number.
size_t scpi_nrf(std::string_view s, std::string& text);

// The power of ten from a frequency suffix to MHz, false for none known.
// MHZ is mega in any case (SCPI's special case), as is MAHZ.
bool scpi_suffix_shift(const std::string& upper_suffix, int& shift);

// Hz in NR3 ("7.0000000000E+08").
std::string scpi_nr3(double hz);

}  // namespace tirelk
