// A bounded parser of an HTTP/1.1 request head: the request line and the
// header fields, nothing more (no body is ever taken). Fields the panel
// needs are looked up by name, case-insensitively.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirelk {

constexpr size_t http_head_max = 8192;  // bytes of a request head, its blank line included

struct HttpHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased, values trimmed

    // The field's value; nullopt when absent. `count` says how many there were.
    std::optional<std::string> field(std::string_view name, size_t* count = nullptr) const;
    // Whether a comma-separated field holds the token (any case).
    bool field_has_token(std::string_view name, std::string_view token) const;
};

enum class HeadStatus {
    incomplete,  // more bytes needed
    complete,    // parsed; `used` bytes were the head
    too_large,   // no end within http_head_max bytes: 431
    bad,         // not an HTTP request head: 400
};

// Whether a line (without its line end) is the start of an HTTP request: a
// request line ("POST / HTTP/1.1", any method, a path, "*" or an absolute
// URL after it) or a header field a browser sends ("Host:", "Origin:",
// "Sec-Fetch-Mode:"...). Neither is a line of rigctl or SCPI. Only the start
// of the line is looked at: an overlong one is judged by its first bytes.
bool http_request_line(std::string_view line);

// Looks for a whole head at the start of in (CRLF or bare LF line ends).
HeadStatus parse_http_head(std::string_view in, HttpHead& head, size_t& used);

}  // namespace tirelk
