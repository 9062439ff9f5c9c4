// The panel's HTTP requests, its WebSocket messages and what is pushed.
#include "net/panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include "console/setting_rows.h"
#include "link/lines.h"
#include "net/ascii.h"
#include "net/decimal.h"
#include "net/endpoint.h"
#include "net/json.h"
#include "net/panel_assets.h"
#include "net/token.h"
#include "process/clock.h"

namespace tirelk {

namespace {

constexpr uint16_t ws_policy_violation = 1008;
constexpr int activity_hop = 1;
constexpr int activity_sweep = 2;

// Every response carries these: nothing is cached, framed, sniffed, or sent
// on as a referrer; the page loads nothing from anywhere else.
constexpr const char* common_headers =
    "Cache-Control: no-store\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";

std::string response(int status, const char* reason, const std::string& type, std::string_view body, bool head_only,
                     const std::string& extra = "")
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    r += common_headers;
    r += extra;
    if (!type.empty())
        r += "Content-Type: " + type + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!head_only)
        r += body;
    return r;
}

std::string error_response(int status, const char* reason, bool head_only = false, const std::string& extra = "")
{
    return response(status, reason, "text/plain; charset=utf-8", std::string(reason) + "\n", head_only, extra);
}

// Equal without telling how much of it was: every byte is looked at.
bool same_secret(std::string_view a, std::string_view b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// The words of a message from the page, split at spaces.
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A number of the page's, in its unit (Hz for frequencies); false unless
// finite and decimal.
bool page_number(std::string_view text, int shift, double& out) { return decimal_scaled(text, shift, out); }

// From the page's unit to the setting's: Hz to MHz for a frequency.
int page_shift(const SettingRow& row) { return row.kind == SettingKind::MHz ? -6 : 0; }

const char* result_word(SetResult r)
{
    switch (r) {
    case SetResult::done: return "done";
    case SetResult::refused: return "refused";
    case SetResult::busy: return "busy";
    case SetResult::lost: return "lost";
    case SetResult::unavailable: return "unavailable";
    case SetResult::conflict: return "conflict";
    }
    return "refused";
}

}  // namespace

PanelSession::PanelSession(Controller& c, const PortContext& port) : c_(c), port_(port)
{
    deadline_ns_ = monotonic_ns() + panel_head_timeout_ns;
}

PanelSession::~PanelSession()
{
    if (changes_ >= 0)
        c_.unsubscribe_changes(changes_);
}

bool parse_authority(std::string_view text, Authority& a)
{
    std::string_view name = text, port;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        name = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (name.empty() || (!name.starts_with('[') && name.find(':') != std::string_view::npos) || port.size() > 5)
        return false;
    unsigned value = 0;
    for (const char ch : port) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 65535 || (!port.empty() && value == 0))
        return false;
    a.name = ascii_lower(name);
    a.port = port.empty() ? http_default_port : value;
    return true;
}

bool PanelSession::host_allowed(const Authority& host) const
{
    if (host.port != port_.port)
        return false;
    const std::string bound = ascii_lower(port_.bound.substr(0, port_.bound.rfind(':')));
    if (host.name == "127.0.0.1" || host.name == "localhost" || host.name == "[::1]" || host.name == bound)
        return true;
    for (const std::string& n : port_.names)
        if (host.name == ascii_lower(n))
            return true;
    if (port_.loopback)
        return false;
    // Bound to every address (or to one of them): the computer's names and
    // its addresses. Names are compared without case: a browser lower-cases
    // the one the operator typed or was shown.
    const std::string name = ascii_lower(host_name());
    if (host.name == name || host.name == name + ".local")
        return true;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* a = all; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ifa_addr, a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        // A link-local IPv6 address needs its zone in a URL: not taken.
        const std::string text = address_text(ss);
        found = host.name == ascii_lower(text.substr(0, text.rfind(':')));
    }
    freeifaddrs(all);
    return found;
}

std::string PanelSession::feed(std::string& in, bool peer_done, int64_t until_ns, bool& close)
{
    if (done_) {
        in.clear();
        return {};
    }
    if (ws_) {
        std::vector<std::string> messages;
        ws_->receive(in, messages);
        if (ws_->take_pong())
            pong_due_ns_ = -1;
        for (const std::string& m : messages)
            page_message(m);
        std::string out = ws_->take_bytes();
        if (ws_->finished())
            close = true;
        return out;
    }
    HttpHead head;
    size_t used = 0;
    std::string out;
    switch (parse_http_head(in, head, used)) {
    case HeadStatus::incomplete:
        if (peer_done)
            close = true;
        return {};
    case HeadStatus::too_large:
        out = error_response(431, "Request Header Fields Too Large");
        break;
    case HeadStatus::bad:
        out = error_response(400, "Bad Request");
        break;
    case HeadStatus::complete: {
        bool upgraded = false;
        out = respond(head, upgraded);
        if (upgraded) {
            in.erase(0, used);
            deadline_ns_ = trusted_ ? -1 : monotonic_ns() + panel_token_timeout_ns;
            // Frames the page sent right behind its request.
            if (!in.empty())
                out += feed(in, peer_done, until_ns, close);
            return out;
        }
        break;
    }
    }
    // One response a connection: no body is read, nothing is kept.
    in.clear();
    done_ = true;
    close = true;
    deadline_ns_ = -1;
    return out;
}

std::string PanelSession::respond(const HttpHead& head, bool& upgraded)
{
    const bool head_only = head.method == "HEAD";
    size_t hosts = 0;
    const std::optional<std::string> host = head.field("host", &hosts);
    Authority authority;
    if (hosts != 1 || !parse_authority(*host, authority))
        return error_response(400, "Bad Request", head_only);
    if (!host_allowed(authority))
        return error_response(421, "Misdirected Request", head_only);
    if (head.method != "GET" && !head_only)
        return error_response(405, "Method Not Allowed", false, "Allow: GET, HEAD\r\n");
    std::string path = head.target.substr(0, head.target.find('?'));
    if (path == "/ws") {
        if (head_only)
            return error_response(400, "Bad Request", true);
        const std::string r = upgrade(head, authority);
        upgraded = ws_ != nullptr;
        return r;
    }
    if (path == "/lxi/identification")
        return response(200, "OK", "text/xml; charset=utf-8",
                        panel_identification(c_.identity(), *host, *port_.all_ports),
                        head_only);
    if (path == "/")
        path = "/index.html";
    for (const PanelAsset& a : panel_assets())
        if (path == a.path)
            return response(200, "OK", a.type, a.body, head_only);
    return error_response(404, "Not Found", head_only);
}

std::string PanelSession::upgrade(const HttpHead& head, const Authority& host)
{
    // The page's own origin only: browsers let any page open a WebSocket
    // anywhere, and say where it came from here. The port may be written or
    // left out when it is http's own, in either.
    const std::optional<std::string> origin = head.field("origin");
    constexpr std::string_view scheme = "http://";
    Authority from;
    if (!origin || ascii_lower(origin->substr(0, scheme.size())) != scheme ||
        !parse_authority(std::string_view(*origin).substr(scheme.size()), from) || from.name != host.name ||
        from.port != host.port)
        return error_response(403, "Forbidden");
    if (!head.field_has_token("upgrade", "websocket") || !head.field_has_token("connection", "upgrade"))
        return error_response(400, "Bad Request");
    if (head.field("sec-websocket-version").value_or("") != "13")
        return error_response(426, "Upgrade Required", false, "Sec-WebSocket-Version: 13\r\n");
    const std::string key = head.field("sec-websocket-key").value_or("");
    if (!websocket_key_valid(key))
        return error_response(400, "Bad Request");
    ws_ = std::make_unique<WebSocket>();
    trusted_ = port_.token.empty();
    if (trusted_)
        send_hello();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           websocket_accept(key) + "\r\n\r\n" + ws_->take_bytes();
}

void PanelSession::send_hello()
{
    // The page draws the newest state: nothing older is kept for it.
    changes_ = c_.subscribe_changes(1);
    ping_due_ns_ = monotonic_ns() + panel_ping_interval_ns;
    std::string ports = "[", lines = "[";
    for (size_t i = 0; i < port_.all_ports->size(); ++i)
        ports += (i ? "," : "") + json_string((*port_.all_ports)[i]);
    for (size_t i = 0; i < driven_lines.size(); ++i)
        lines += (i ? "," : "") +
                 JsonObject().add("name", driven_lines[i].name).add("mask", static_cast<double>(driven_lines[i].mask)).text();
    ws_->send_text(JsonObject()
                       .add("type", "hello")
                       .add("idn", c_.identity())
                       .add("host", host_name())
                       .raw("ports", ports + "]")
                       .raw("lines", lines + "]")
                       .text());
    send_change("0 by=start " + c_.snapshot());
    send_activity();
}

int PanelSession::activity()
{
    return (c_.hop_running() ? activity_hop : 0) | (c_.sweep_running() ? activity_sweep : 0);
}

void PanelSession::send_activity()
{
    activity_ = activity();
    ws_->send_text(JsonObject()
                       .add("type", "activity")
                       .add("hop", (activity_ & activity_hop) != 0)
                       .add("sweep", (activity_ & activity_sweep) != 0)
                       .text());
}

void PanelSession::send_change(const std::string& event)
{
    // "SEQ by=WHO FIELDS" (or "lost=N SEQ ..."): its number, how many were
    // skipped, who made it and the state's fields, each a member; with the
    // range the settings give and the port writes of the last re-tune.
    JsonObject state;
    double seq = 0, lost = 0;
    std::string by;
    for (const std::string_view w : words(event)) {
        const size_t eq = w.find('=');
        if (eq == std::string_view::npos)
            decimal_scaled(w, 0, seq);
        else if (w.substr(0, eq) == "lost")
            decimal_scaled(w.substr(eq + 1), 0, lost);
        else if (w.substr(0, eq) == "by")
            by = w.substr(eq + 1);
        else
            state.add(w.substr(0, eq), w.substr(eq + 1));
    }
    std::string writes;
    static const char hex[] = "0123456789abcdef";
    for (const uint8_t b : c_.last_writes()) {
        writes += hex[b >> 4];
        writes += hex[b & 15];
    }
    JsonObject m;
    m.add("type", "change").add("seq", seq).add("lost", lost).add("by", by).raw("state", state.text());
    add_range(m);
    ws_->send_text(m.add("hop", c_.hop_MHz()).add("writes", writes).text());
}

void PanelSession::add_range(JsonObject& m)
{
    double lo = 0, hi = 0;
    if (c_.range_MHz(lo, hi))
        m.add("min", lo).add("max", hi);
    else
        m.null("min").null("max");
}

void PanelSession::reply_result(SetResult r, const std::string& what, double value)
{
    // The state a set of this page's own made goes with its answer, at once:
    // only changes from elsewhere wait for the page's next frame.
    next_change_ns_ = 0;
    JsonObject m;
    m.add("type", "result").add("what", what).add("result", result_word(r)).add("value", value);
    if (r == SetResult::refused)
        add_range(m);
    ws_->send_text(m.text());
}

void PanelSession::page_message(std::string_view text)
{
    const std::vector<std::string_view> w = words(text);
    if (!trusted_) {
        // The first message is the token; anything else closes the socket.
        if (w.size() == 2 && w[0] == "token" && same_secret(w[1], port_.token)) {
            trusted_ = true;
            deadline_ns_ = -1;
            send_hello();
        } else {
            ws_->close(ws_policy_violation);
        }
        return;
    }
    if (w.empty())
        return;
    double v = 0;
    if (w[0] == "token")
        return;  // the page sends it whatever the address
    if (w[0] == "freq" && w.size() == 2 && page_number(w[1], -6, v))
        return reply_result(c_.set_freq_MHz(v), "freq", v);
    if (w[0] == "set" && w.size() == 3)
        for (const SettingRow& row : setting_rows())
            if (w[1] == row.word && page_number(w[2], page_shift(row), v))
                return reply_result(c_.set_setting(row.which, v), row.word, v);
    if (w[0] == "hop" && w.size() == 2 && w[1] == "stop") {
        return reply_result(c_.stop_hop(), "hop", 0);
    }
    if (w[0] == "hop" && w.size() == 3 && w[1] == "start" && page_number(w[2], -6, v)) {
        SetResult r = c_.set_hop_MHz(v);
        if (r == SetResult::done)
            r = c_.start_hop();
        return reply_result(r, "hop", v);
    }
    if ((w[0] == "sweep" || w[0] == "list") && w.size() == 2 && w[1] == "stop") {
        c_.abort_sweep();
        return reply_result(SetResult::done, std::string(w[0]), 0);
    }
    // sweep start START STOP POINTS DWELL_MS (Hz, Hz, count, ms)
    double start = 0, stop = 0, points = 0, dwell = 0;
    if (w[0] == "sweep" && w.size() == 6 && w[1] == "start" && page_number(w[2], -6, start) &&
        page_number(w[3], -6, stop) && page_number(w[4], 0, points) && page_number(w[5], 0, dwell) &&
        points >= 2 && points <= sweep_points_max && dwell >= sweep_dwell_min_ms && dwell <= sweep_dwell_max_ms) {
        SweepSetup s = c_.sweep_setup();
        s.mode = SweepMode::sweep;
        s.start_MHz = start;
        s.stop_MHz = stop;
        s.points = static_cast<uint32_t>(points);
        s.dwell_ms = static_cast<uint32_t>(dwell);
        s.count = 1;
        s.continuous = false;
        s.bus_trigger = false;  // the page's sweep runs by itself
        return start_sweep(s, "sweep", start);
    }
    // list start DWELL_MS F1 F2 ... (ms, Hz each): one pass, as LIST:FREQ.
    if (w[0] == "list" && w.size() >= 4 && w.size() - 3 <= sweep_list_max && w[1] == "start" &&
        page_number(w[2], 0, dwell) && dwell >= sweep_dwell_min_ms && dwell <= sweep_dwell_max_ms) {
        std::vector<double> list;
        for (size_t i = 3; i < w.size() && page_number(w[i], -6, v); ++i)
            list.push_back(v);
        if (list.size() == w.size() - 3) {
            SweepSetup s = c_.sweep_setup();
            s.mode = SweepMode::list;
            s.list_MHz = std::move(list);
            s.list_dwell_ms = {static_cast<uint32_t>(dwell)};
            s.list_count = 1;
            s.continuous = false;
            s.bus_trigger = false;
            return start_sweep(s, "list", s.list_MHz.front());
        }
    }
    ws_->send_text(JsonObject().add("type", "result").add("what", "message").add("result", "unknown").text());
}

void PanelSession::start_sweep(const SweepSetup& s, const std::string& what, double first_MHz)
{
    SetResult r = c_.set_sweep_setup(s);
    if (r == SetResult::done)
        r = c_.start_sweep();
    reply_result(r, what, first_MHz);
}

bool PanelSession::has_output()
{
    if (!ws_ || !trusted_ || changes_ < 0)
        return false;
    return activity() != activity_ || (c_.change_waiting(changes_) && monotonic_ns() >= next_change_ns_);
}

std::string PanelSession::take_output(bool& close)
{
    if (deadline_ns_ >= 0 && monotonic_ns() >= deadline_ns_) {
        // Slow to send its head, or its token: nothing is told.
        close = true;
        done_ = true;
        deadline_ns_ = -1;
        return {};
    }
    if (!ws_)
        return {};
    if (trusted_ && !keep_alive(monotonic_ns())) {
        // No pong: the tab is gone (a closed laptop, a lost network). No
        // close handshake with a peer that does not answer.
        close = true;
        done_ = true;
        return {};
    }
    if (trusted_ && changes_ >= 0 && c_.change_waiting(changes_) && monotonic_ns() >= next_change_ns_)
        send_newest_change();
    if (trusted_ && changes_ >= 0 && activity() != activity_)
        send_activity();
    std::string out = ws_->take_bytes();
    if (ws_->finished())
        close = true;
    return out;
}

void PanelSession::send_newest_change()
{
    // The page's queue keeps the newest event only: what it skipped is in
    // the number, and the feed's lost= counts it.
    std::string newest;
    if (!c_.next_change(changes_, newest))
        return;
    send_change(newest);
    next_change_ns_ = monotonic_ns() + panel_change_interval_ns;
}

bool PanelSession::keep_alive(int64_t now)
{
    if (pong_due_ns_ >= 0 && now >= pong_due_ns_)
        return false;
    if (ping_due_ns_ >= 0 && now >= ping_due_ns_) {
        ws_->ping();
        ping_due_ns_ = now + panel_ping_interval_ns;
        if (pong_due_ns_ < 0)
            pong_due_ns_ = now + panel_pong_timeout_ns;
    }
    return true;
}

int64_t PanelSession::deadline_ns() const
{
    int64_t t = deadline_ns_;
    const auto sooner = [&t](int64_t d) {
        if (d >= 0 && (t < 0 || d < t))
            t = d;
    };
    if (ws_ && trusted_) {
        sooner(ping_due_ns_);
        sooner(pong_due_ns_);
        // A change waiting for its turn brings the session back then.
        if (changes_ >= 0 && next_change_ns_ > 0 && c_.change_waiting(changes_))
            sooner(next_change_ns_);
    }
    return t;
}

namespace {
constexpr size_t host_name_max = 253;  // a DNS name's longest text form
}  // namespace

// A name as a browser's URL has it (a browser lowercases it): a DNS name or
// an IPv4 address, or an IPv6 address in brackets. Lowercased in place.
bool panel_host_ok(std::string& name, std::string& error)
{
    const std::string given = name;
    name = ascii_lower(name);
    const bool ok =
        !name.empty() && name.size() <= host_name_max &&
        (name.front() == '['
             ? name.size() > 2 && name.back() == ']' &&
                   std::all_of(name.begin() + 1, name.end() - 1,
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; })
             : name.front() != '.' && name.front() != '-' && std::all_of(name.begin(), name.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
               }));
    if (!ok)
        error = "bad --http-host value '" + given + "': give a name of this computer as a URL has it, e.g. synth.lab.example";
    return ok;
}

bool panel_token_file_ok(std::string& name, std::string& error)
{
    if (name.empty())
        error = "option --http-token-file needs a file name";
    return !name.empty();
}

bool panel_prepare(PortContext& port, const PortSettings& settings, std::string& error)
{
    std::string token_file;
    for (const auto& [option, value] : settings) {
        if (option == "--http-host")
            port.names.push_back(value);
        else if (option == "--http-token-file")
            token_file = value;  // the last one given
    }
    return port.loopback || get_token(token_file, port.token, error);
}

std::string panel_announce(const PortContext& port)
{
    // Off loopback the URL names this computer; the token is in the
    // fragment, which a browser never sends to any server.
    const std::string where = port.loopback        ? port.bound
                              : port.names.empty() ? host_name() + ":" + std::to_string(port.port)
                                                   : port.names.front() + ":" + std::to_string(port.port);
    return ", open http://" + where + "/" + (port.token.empty() ? "" : "#token=" + port.token);
}

std::string panel_identification(const std::string& idn, const std::string& host,
                                 const std::vector<std::string>& ports)
{
    const std::vector<std::string> f = identity_fields(idn);
    auto esc = [](const std::string& s) {
        std::string o;
        for (const char ch : s)
            o += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : ch == '"' ? "&quot;" : std::string(1, ch);
        return o;
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<LXIDevice xmlns=\"http://lxistandard.org/schemas/InstrumentIdentification/2.0\">\n";
    x += "  <Manufacturer>" + esc(f[0]) + "</Manufacturer>\n  <Model>" + esc(f[1]) + "</Model>\n";
    x += "  <SerialNumber>" + esc(f[2]) + "</SerialNumber>\n  <FirmwareRevision>" + esc(f[3]) +
         "</FirmwareRevision>\n";
    x += "  <Interface InterfaceType=\"NetworkInformation\">\n";
    // The page's own address, then SCPI's in the form pyvisa takes.
    x += "    <InstrumentAddressString>http://" + esc(host) + "/</InstrumentAddressString>\n";
    const std::string name = host.substr(0, host.rfind(':'));
    for (const std::string& p : ports)
        if (p.rfind("scpi ", 0) == 0)
            x += "    <InstrumentAddressString>TCPIP::" + esc(name) + "::" + esc(p.substr(p.rfind(':') + 1)) +
                 "::SOCKET</InstrumentAddressString>\n";
    x += "  </Interface>\n</LXIDevice>\n";
    return x;
}

}  // namespace tirelk
