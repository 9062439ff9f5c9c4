// SCPI parsing: program message units separated by ';', headers in short or
// long form and any case, the path rule (after ';' a header continues at the
// level of the one before unless it starts with ':'), <NRf> numbers with
// frequency suffixes, MIN and MAX.
#include "net/scpi.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tirelk {

namespace {

constexpr size_t queue_max = 16;
constexpr const char* not_a_number = "9.91E+37";  // SCPI's NaN

const char* error_text(int code)
{
    switch (code) {
    case -100: return "Command error";
    case -102: return "Syntax error";
    case -104: return "Data type error";
    case -108: return "Parameter not allowed";
    case -109: return "Missing parameter";
    case -113: return "Undefined header";
    case -131: return "Invalid suffix";
    case -221: return "Settings conflict";
    case -222: return "Data out of range";
    case -350: return "Queue overflow";
    case -363: return "Input buffer overrun";
    default: return "Error";
    }
}

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& ch : u)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// A header keyword: its short form or its long form, in any case; `suffix`
// allows an instance number 1 after it (SOURce1).
bool keyword(const std::string& node, const char* short_form, const char* long_form, bool suffix = false)
{
    std::string n = node;
    if (suffix && !n.empty() && n.back() == '1')
        n.pop_back();
    return n == short_form || n == long_form;
}

// <NRf> with white space allowed around the exponent's E ("7.01 E 8").
// Returns the characters used, 0 when there is no number.
size_t parse_nrf(std::string_view s, double& value)
{
    size_t i = 0;
    std::string text;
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
    if (digits == 0)
        return 0;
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
    value = std::strtod(text.c_str(), nullptr);
    return i;
}

// The multiplier of a frequency suffix, 0 for none known. MHZ is mega in any
// case (SCPI's special case), as is MAHZ.
double suffix_scale(const std::string& u)
{
    if (u.empty() || u == "HZ")
        return 1;
    if (u == "KHZ")
        return 1e3;
    if (u == "MHZ" || u == "MAHZ")
        return 1e6;
    if (u == "GHZ")
        return 1e9;
    return 0;
}

std::string nr3(double hz)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10E", hz);
    return buf;
}

enum class Header { frequency, system_error, syntax, undefined };

// What a full header (no leading colon, no '?') names:
// [SOURce[1]:]FREQuency[:CW|:FIXed] or SYSTem:ERRor[:NEXT].
Header resolve(const std::string& full)
{
    std::vector<std::string> nodes;
    size_t start = 0;
    for (size_t i = 0; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == ':') {
            nodes.push_back(full.substr(start, i - start));
            start = i + 1;
        }
    }
    for (const std::string& n : nodes)
        if (n.empty())
            return Header::syntax;
    size_t at = keyword(nodes[0], "SOUR", "SOURCE", true) ? 1 : 0;
    if (at < nodes.size() && keyword(nodes[at], "FREQ", "FREQUENCY")) {
        ++at;
        if (at < nodes.size() && (nodes[at] == "CW" || keyword(nodes[at], "FIX", "FIXED")))
            ++at;
        return at == nodes.size() ? Header::frequency : Header::undefined;
    }
    if (keyword(nodes[0], "SYST", "SYSTEM") && nodes.size() >= 2 && keyword(nodes[1], "ERR", "ERROR") &&
        (nodes.size() == 2 || (nodes.size() == 3 && nodes[2] == "NEXT")))
        return Header::system_error;
    return Header::undefined;
}

}  // namespace

void ScpiSession::push_error(int code)
{
    if (code <= -100 && code > -200)
        esr_ |= 0x20;  // command error
    else if (code <= -200 && code > -300)
        esr_ |= 0x10;  // execution error
    else if (code <= -300 && code > -400)
        esr_ |= 0x08;  // device-dependent error
    if (errors_.size() < queue_max) {
        errors_.push_back(code);
    } else {
        errors_.back() = -350;
    }
}

std::string ScpiSession::frequency(bool query, std::string_view params)
{
    params = trim(params);
    const std::string word = upper(params);
    const bool min = word == "MIN" || word == "MINIMUM";
    const bool max = word == "MAX" || word == "MAXIMUM";
    double lo = 0, hi = 0;
    const bool have_range = c_.range_MHz(lo, hi);
    if (query) {
        if (params.empty())
            return nr3(c_.freq_MHz() * 1e6);
        if (!min && !max) {
            push_error(-108);
            return {};
        }
        return have_range ? nr3((min ? lo : hi) * 1e6) : not_a_number;
    }
    if (params.empty()) {
        push_error(-109);
        return {};
    }
    double MHz = 0;
    if (min || max) {
        if (!have_range) {
            push_error(-222);
            return {};
        }
        MHz = min ? lo : hi;
    } else {
        double value = 0;
        const size_t used = parse_nrf(params, value);
        if (used == 0) {
            push_error(-104);
            return {};
        }
        const std::string_view rest = trim(params.substr(used));
        if (rest.find(',') != std::string_view::npos) {
            push_error(-108);
            return {};
        }
        const double scale = suffix_scale(upper(rest));
        if (scale == 0) {
            push_error(-131);
            return {};
        }
        MHz = value * scale / 1e6;
        if (!std::isfinite(MHz)) {
            push_error(-222);
            return {};
        }
    }
    switch (c_.set_freq_MHz(MHz)) {
    case SetResult::done:
        break;
    case SetResult::refused:
        push_error(-222);
        break;
    case SetResult::busy:
        push_error(-221);
        break;
    }
    return {};
}

std::string ScpiSession::unit(std::string_view header, std::string_view params, std::string& path)
{
    const bool query = !header.empty() && header.back() == '?';
    if (query)
        header.remove_suffix(1);
    const std::string h = upper(header);
    if (h.empty()) {
        push_error(-102);
        return {};
    }
    if (h[0] == '*') {
        if (h == "*IDN" && query)
            return c_.identity();
        if (h == "*OPC")
            return query ? "1" : (esr_ |= 0x01, std::string());
        if (h == "*ESR" && query) {
            const int v = esr_;
            esr_ = 0;
            return std::to_string(v);
        }
        if (h == "*CLS" && !query) {
            errors_.clear();
            esr_ = 0;
            return {};
        }
        if (h == "*RST" && !query) {
            if (c_.reset() == SetResult::busy)
                push_error(-221);
            return {};
        }
        push_error(-113);
        return {};
    }
    // The header resolved against the current path; one that means nothing
    // there is tried from the root too, as most instruments do
    // ("SYST:ERR?;SYST:ERR?").
    std::string full = h[0] == ':' ? h.substr(1) : path + h;
    Header which = resolve(full);
    if (which == Header::undefined && !path.empty() && h[0] != ':') {
        full = h;
        which = resolve(full);
    }
    const size_t last_colon = full.rfind(':');
    path = last_colon == std::string::npos ? std::string() : full.substr(0, last_colon + 1);
    switch (which) {
    case Header::frequency:
        return frequency(query, params);
    case Header::system_error:
        if (!query)
            break;
        if (!trim(params).empty()) {
            push_error(-108);
            return {};
        }
        return next_error();
    case Header::syntax:
        push_error(-102);
        return {};
    case Header::undefined:
        break;
    }
    push_error(-113);
    return {};
}

std::string ScpiSession::next_error()
{
    if (errors_.empty())
        return "0,\"No error\"";
    const int code = errors_.front();
    errors_.pop_front();
    return std::to_string(code) + ",\"" + error_text(code) + "\"";
}

std::string ScpiSession::handle(std::string_view message)
{
    std::string response;
    bool any = false;
    std::string path;  // every message starts at the root
    size_t start = 0;
    for (size_t i = 0; i <= message.size(); ++i) {
        if (i != message.size() && message[i] != ';')
            continue;
        const std::string_view u = trim(message.substr(start, i - start));
        start = i + 1;
        if (u.empty())
            continue;
        size_t split = 0;
        while (split < u.size() && !std::isspace(static_cast<unsigned char>(u[split])))
            ++split;
        const std::string out = unit(u.substr(0, split), u.substr(split), path);
        if (!out.empty()) {
            if (any)
                response += ';';
            response += out;
            any = true;
        }
    }
    return any ? response + "\n" : std::string();
}

}  // namespace tirelk
