// The JSON writer.
#include "net/json.h"

#include <cmath>
#include <cstdio>

namespace tirelk {

// Builds JSON text by appending: strings are quoted and escaped byte by byte, numbers are printed,
// and members join a body that stays without braces until text() adds them.
std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string json_number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    // Seventeen significant digits let a double be read back exactly: 0.1 is written as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json)
{
    if (!body_.empty())
        body_ += ',';
    body_ += json_string(key);
    body_ += ':';
    body_ += json;
    return *this;
}

}  // namespace tirelk
