// The request head parser.
#include "net/http_head.h"

#include "net/ascii.h"

#include <cctype>

namespace tirelk {

namespace {

// Recognises and parses HTTP request heads, with two separate entry points. http_request_line
// judges one line by its beginning, while parse_http_head waits for the blank line before it
// splits and checks anything, so an incomplete head is simply scanned again from the start on the
// next call. Both use the same token check for methods and field names. The lookups in HttpHead
// rely on the parser having stored the names in lower case.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// RFC 9110's token characters, for methods and field names.
bool token_char(char ch)
{
    // std::isalnum is undefined for negative values, which a plain char above 0x7f may have.
    const auto u = static_cast<unsigned char>(ch);
    if (std::isalnum(u))
        return true;
    for (const char t : std::string_view("!#$%&'*+-.^_`|~"))
        if (ch == t)
            return true;
    return false;
}

bool is_token(std::string_view s)
{
    // An empty name is no token, which is what refuses a line starting with a colon.
    if (s.empty())
        return false;
    for (const char ch : s)
        if (!token_char(ch))
            return false;
    return true;
}

// Visible characters, spaces and tabs: what a field value may hold.
bool field_text(std::string_view s)
{
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass. A carriage return inside a value does not, since only the one
        // at the line's end is removed before this check.
        if ((u < 0x20 && ch != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// Field names browsers put in a request's head (sec-* aside).
constexpr std::string_view browser_fields[] = {
    "host", "origin", "user-agent", "accept", "accept-encoding", "accept-language", "content-type",
    "content-length", "connection", "referer", "cookie", "upgrade", "cache-control", "pragma", "priority",
    "dnt", "te", "transfer-encoding", "upgrade-insecure-requests",
};

}  // namespace

bool http_request_line(std::string_view line)
{
    const size_t sp = line.find(' ');
    const size_t colon = line.find(':');
    // A space before any colon marks a possible request line, as in "GET /a:b"; in "Host: x" the
    // colon comes first, and the line is judged as a field below.
    if (sp != std::string_view::npos && sp > 0 && is_token(line.substr(0, sp)) &&
        (colon == std::string_view::npos || colon > sp)) {
        // METHOD SP request-target: origin form, asterisk form, absolute URL.
        const std::string_view target = line.substr(sp + 1);
        const std::string scheme = ascii_lower(target.substr(0, 8));
        if (target.starts_with('/') || target.starts_with("* ") || target == "*" || scheme.starts_with("http://") ||
            scheme.starts_with("https://"))
            return true;
    }
    if (colon == std::string_view::npos || colon == 0 || !is_token(line.substr(0, colon)))
        return false;
    const std::string name = ascii_lower(line.substr(0, colon));
    if (name.starts_with("sec-"))
        return true;
    for (const std::string_view f : browser_fields)
        if (name == f)
            return true;
    return false;
}

std::optional<std::string> HttpHead::field(std::string_view name, size_t* count) const
{
    std::optional<std::string> found;
    size_t n = 0;
    for (const auto& [k, v] : fields)
        if (k == name) {
            // The first of several equal fields is returned; count lets the caller notice the
            // repeats. The comparison is exact, so name must be given in lower case.
            if (!found)
                found = v;
            ++n;
        }
    if (count)
        *count = n;
    return found;
}

bool HttpHead::field_has_token(std::string_view name, std::string_view token) const
{
    const std::string want = ascii_lower(token);
    for (const auto& [k, v] : fields) {
        if (k != name)
            continue;
        size_t start = 0;
        // Running to v.size() inclusive closes the last item, which has no comma after it.
        // "keep-alive, Upgrade" is compared as "keep-alive" and "upgrade", whole items only, and
        // repeated fields are searched too.
        for (size_t i = 0; i <= v.size(); ++i)
            if (i == v.size() || v[i] == ',') {
                if (ascii_lower(trim(std::string_view(v).substr(start, i - start))) == want)
                    return true;
                start = i + 1;
            }
    }
    return false;
}

HeadStatus parse_http_head(std::string_view in, HttpHead& head, size_t& used)
{
    // The end of the head: the first empty line. Only the first
    // http_head_max bytes are looked at, however many arrived at once.
    const std::string_view window = in.substr(0, http_head_max);
    size_t end = std::string_view::npos, after = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        if (window[i] != '\n')
            continue;
        // end stops after the last header line's newline, after lies beyond the blank line. For
        // "GET / HTTP/1.1\r\n\r\n" the match is at i = 15, giving end 16 and after 18.
        if (i + 1 < window.size() && window[i + 1] == '\n') {
            end = i + 1;
            after = i + 2;
            break;
        }
        if (i + 2 < window.size() && window[i + 1] == '\r' && window[i + 2] == '\n') {
            end = i + 1;
            after = i + 3;
            break;
        }
    }
    if (end == std::string_view::npos)
        return in.size() >= http_head_max ? HeadStatus::too_large : HeadStatus::incomplete;
    head = HttpHead{};
    // Set before the checks below, so a bad head also reports its length; head may then be partly
    // filled and counts only with complete.
    used = after;
    std::vector<std::string_view> lines;
    size_t start = 0;
    // Stopping at end keeps the blank line out of lines. The views point into in, and head
    // receives copies.
    for (size_t i = 0; i < end; ++i)
        if (in[i] == '\n') {
            std::string_view l = in.substr(start, i - start);
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            lines.push_back(l);
            start = i + 1;
        }
    if (lines.empty())
        return HeadStatus::bad;
    // METHOD SP TARGET SP HTTP/1.x
    const std::string_view rl = lines[0];
    const size_t a = rl.find(' ');
    // Without a first space, a + 1 would wrap round to 0 and search from the beginning. Exactly
    // two spaces are accepted, so a doubled one makes the head bad.
    const size_t b = a == std::string_view::npos ? a : rl.find(' ', a + 1);
    if (b == std::string_view::npos || rl.find(' ', b + 1) != std::string_view::npos)
        return HeadStatus::bad;
    const std::string_view method = rl.substr(0, a), target = rl.substr(a + 1, b - a - 1), version = rl.substr(b + 1);
    if (!is_token(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return HeadStatus::bad;
    for (const char ch : target)
        if (static_cast<unsigned char>(ch) <= ' ' || static_cast<unsigned char>(ch) >= 0x7f)
            return HeadStatus::bad;
    head.method = method;
    head.target = target;
    head.version = version;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        // The first colon divides the line, so "Host: a:80" keeps "a:80" as its value.
        const size_t colon = l.find(':');
        // No folded lines (obsolete) and no space before the colon.
        if (colon == std::string_view::npos || !is_token(l.substr(0, colon)))
            return HeadStatus::bad;
        const std::string_view value = trim(l.substr(colon + 1));
        if (!field_text(value))
            return HeadStatus::bad;
        head.fields.emplace_back(ascii_lower(l.substr(0, colon)), std::string(value));
    }
    return HeadStatus::complete;
}

}  // namespace tirelk
