// SCPI's grammar: the header pattern matcher, numbers and suffixes.
#include "net/scpi_grammar.h"

#include <cctype>
#include <cstdio>

namespace tirelk {

namespace {

using Keyword = ScpiPattern::Keyword;
using Group = ScpiPattern::Group;

// Reads a header pattern once into a list of groups, then tests headers, already split at their
// colons, against that list by backtracking. Parsing goes from parse_pattern, which finds brackets
// and bars, to keywords, which builds the short and long forms; matching goes from match_from down
// to keyword_matches. Nodes are compared exactly, so a header must come in upper case. The number,
// suffix and NR3 functions stand apart and share no state with the patterns.
bool keyword_matches(const Keyword& k, std::string_view node)
{
    // One trailing 1 is dropped, no other digit: SOUR1 becomes SOUR, while SOUR2 stays as it is
    // and SOUR11 becomes SOUR1, so neither matches.
    if (k.instance && !node.empty() && node.back() == '1')
        node.remove_suffix(1);
    return node == k.short_form || node == k.long_form;
}

// Keywords of a stretch of pattern without brackets' groups: "SOURce[1]",
// ":CW", "LIST:FREQuency".
std::vector<Keyword> keywords(std::string_view text)
{
    std::vector<Keyword> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ':') {
            ++i;
            continue;
        }
        Keyword k;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
            // Capitals go to both forms, small letters to the long one alone: "FREQuency" gives
            // FREQ and FREQUENCY.
            if (std::isupper(static_cast<unsigned char>(text[i])))
                k.short_form += text[i];
            k.long_form += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            ++i;
        }
        if (text.substr(i, 3) == "[1]") {
            k.instance = true;
            i += 3;
        }
        out.push_back(k);
    }
    return out;
}

std::vector<Group> parse_pattern(std::string_view p)
{
    std::vector<Group> groups;
    size_t i = 0;
    while (i < p.size()) {
        if (p[i] == '[' && p.substr(i, 3) != "[1]") {
            const size_t end = p.find(']', i);
            // Its own closing bracket: past any "[1]" inside.
            size_t close = end;
            // In "[SOURce[1]:]" the first ']' found, at 9, ends "[1]", so the search goes on to
            // the one at 11.
            while (close != std::string_view::npos && p.substr(close - 2, 3) == "[1]")
                close = p.find(']', close + 1);
            Group g;
            g.optional = true;
            std::string_view inside = p.substr(i + 1, close - i - 1);
            size_t start = 0;
            // j runs one past the end so that the last alternative, which no bar follows, is
            // stored too.
            for (size_t j = 0; j <= inside.size(); ++j)
                if (j == inside.size() || inside[j] == '|') {
                    g.alternatives.push_back(keywords(inside.substr(start, j - start)));
                    start = j + 1;
                }
            groups.push_back(g);
            i = close + 1;
            continue;
        }
        // Up to the next optional group.
        size_t j = i;
        // "[1]" is stepped over whole, or its bracket would be taken for the start of an optional
        // group.
        while (j < p.size() && !(p[j] == '[' && p.substr(j, 3) != "[1]"))
            j += p.substr(j, 3) == "[1]" ? 3 : 1;
        // Each required keyword gets a group of its own, whereas an optional group keeps its
        // keywords together, to be taken or skipped as one.
        for (const Keyword& k : keywords(p.substr(i, j - i)))
            groups.push_back(Group{false, {{k}}});
        i = j;
    }
    return groups;
}

}  // namespace

std::string_view scpi_trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> scpi_nodes(const std::string& full)
{
    std::vector<std::string> nodes;
    size_t start = 0;
    // Empty nodes are kept, so "FREQ::CW" gives three and an empty header gives one.
    for (size_t i = 0; i <= full.size(); ++i)
        if (i == full.size() || full[i] == ':') {
            nodes.push_back(full.substr(start, i - start));
            start = i + 1;
        }
    return nodes;
}

ScpiPattern::ScpiPattern(std::string_view pattern) : groups_(parse_pattern(pattern)) {}

bool ScpiPattern::matches(const std::vector<std::string>& nodes) const { return match_from(0, nodes, 0); }

bool ScpiPattern::match_from(size_t g, const std::vector<std::string>& nodes, size_t n) const
{
    // Nodes left over once the groups run out mean no match.
    if (g == groups_.size())
        return n == nodes.size();
    for (const std::vector<Keyword>& alt : groups_[g].alternatives) {
        size_t k = 0;
        while (k < alt.size() && n + k < nodes.size() && keyword_matches(alt[k], nodes[n + k]))
            ++k;
        // An alternative counts only if the remaining groups match after it; otherwise the next
        // one is tried.
        if (k == alt.size() && match_from(g + 1, nodes, n + k))
            return true;
    }
    // Skipping uses up no node: for FREQ alone, "[SOURce[1]:]" is passed over, FREQuency takes
    // node 0, and the optional tail is passed over as well.
    return groups_[g].optional && match_from(g + 1, nodes, n);
}

size_t scpi_nrf(std::string_view s, std::string& text)
{
    size_t i = 0;
    text.clear();
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        text += s[i++];
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        text += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        text += s[i++];
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            text += s[i++];
            ++digits;
        }
    }
    // "5." and ".5" pass, a lone sign or point does not. text may already hold that character, so
    // callers must go by the return value.
    if (digits == 0)
        return 0;
    // i stays at the end of the mantissa until an exponent digit is found, so "700 MHZ" returns 3,
    // with the space left to the caller.
    size_t j = i;
    while (j < s.size() && s[j] == ' ')
        ++j;
    if (j < s.size() && (s[j] == 'E' || s[j] == 'e')) {
        size_t k = j + 1;
        while (k < s.size() && s[k] == ' ')
            ++k;
        std::string exp = "e";
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            exp += s[k++];
        size_t exp_digits = 0;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            exp += s[k++];
            ++exp_digits;
        }
        // "700 MHZ" is a number and a suffix, not an exponent.
        if (exp_digits > 0) {
            text += exp;
            i = k;
        }
    }
    return i;
}

bool scpi_suffix_shift(const std::string& u, int& shift)
{
    // No suffix means Hz. The shift counts from MHz, so 700 KHZ is 700 x 10^-3 = 0.7 MHz.
    if (u.empty() || u == "HZ")
        shift = -6;
    else if (u == "KHZ")
        shift = -3;
    else if (u == "MHZ" || u == "MAHZ")
        shift = 0;
    else if (u == "GHZ")
        shift = 3;
    else
        return false;
    return true;
}

std::string scpi_nr3(double hz)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10E", hz);
    return buf;
}

}  // namespace tirelk
