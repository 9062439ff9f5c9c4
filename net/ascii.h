// Case changes of protocol text: ASCII letters only, whatever the locale
// (SCPI headers and suffixes, HTTP field names, host names).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tirelk {

inline std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& ch : out)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

inline std::string ascii_upper(std::string_view s)
{
    std::string out(s);
    for (char& ch : out)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace tirelk
