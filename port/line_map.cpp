// Reading a --port line map.
#include "port/line_map.h"

#include <algorithm>

namespace tirelk {

namespace {

// Digits only, because stoul alone would accept blanks and a sign; five at most, so the conversion
// cannot overflow. Leading zeros are read as decimal: "007" is 7.
bool parse_number(const std::string& text, uint32_t highest, uint32_t& out)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto v = static_cast<uint32_t>(std::stoul(text));
    if (v > highest)
        return false;
    out = v;
    return true;
}

}  // namespace

// Two names may share a number here; only names are checked for repeats. out is written only once
// the whole map is good.
bool parse_line_map(const std::string& text, uint32_t highest, LineMap& out, std::string& why)
{
    LineMap map{};
    std::array<bool, driven_lines.size()> seen{};
    size_t at = 0;
    // With <=, an empty text or a trailing comma yields one more, empty item, which is refused.
    // The last item sets at to size + 1, which ends the loop.
    while (at <= text.size()) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const auto it = std::find_if(driven_lines.begin(), driven_lines.end(),
                                     [&](const DrivenLine& l) { return key == l.name; });
        uint32_t n = 0;
        // The test for '=' comes first, so eq + 1 is never computed from npos.
        if (eq == std::string::npos || it == driven_lines.end() || !parse_number(item.substr(eq + 1), highest, n)) {
            why = "'" + item + "' is not NAME=" + (highest < 99999 ? "0.." + std::to_string(highest) : "OFFSET") +
                  " (NAME data, clock, dds-enable, dds-transfer or pll-enable)";
            return false;
        }
        const auto i = static_cast<size_t>(it - driven_lines.begin());
        if (seen[i]) {
            why = std::string(driven_lines[i].name) + " is given twice";
            return false;
        }
        seen[i] = true;
        map[i] = n;
        at = end + 1;
    }
    // Repeats are already refused, so an entry still false is a name left out.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            why = std::string("the map gives no line for ") + driven_lines[i].name;
            return false;
        }
    }
    out = map;
    return true;
}

}  // namespace tirelk
