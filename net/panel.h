// The browser panel: a small HTTP server for the page and its assets, the
// identification document, and one WebSocket per page for its sets and the
// change events pushed to it. Everything is served from the program itself.
//
// Requests are checked before anything else: the Host must be a name the
// program answers to (421 otherwise: DNS rebinding), only GET and HEAD exist
// (no state changes by GET: every set goes through the WebSocket), the head
// is capped (431). The WebSocket's Origin must be the page's own (403
// otherwise: another site's page in the operator's browser), and off
// loopback the page's first message must carry the run's token, compared in
// constant time; a wrong or missing one closes the socket with nothing told.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/controller.h"
#include "net/http_head.h"
#include "net/json.h"
#include "net/protocols.h"
#include "net/session.h"
#include "net/websocket.h"

namespace tirelk {

constexpr int64_t panel_head_timeout_ns = 10000000000;  // from connect to a whole request head
constexpr int64_t panel_token_timeout_ns = 10000000000; // from the upgrade to the token
// An open page is pinged when it has been this long since the last ping, and
// one that has not answered within the timeout is gone: its place is free.
// A browser answers by itself, whether the tab is shown or not.
constexpr int64_t panel_ping_interval_ns = 10000000000;
constexpr int64_t panel_pong_timeout_ns = 5000000000;
// A page is sent the newest state at most this often (about 60 a second, as
// fast as a screen draws): a burst of re-tunes reaches it as its last state,
// the event's number telling how many it stands for.
constexpr int64_t panel_change_interval_ns = 16666667;

// A Host field's or an Origin's host and port, as compared: the name
// lower-cased (browsers fold it), the port a number, http's own when it is
// left out.
constexpr unsigned http_default_port = 80;
struct Authority {
    std::string name;  // an IPv6 address in brackets
    unsigned port = 0;
};
// False for what is not NAME[:PORT] or [V6][:PORT].
bool parse_authority(std::string_view text, Authority& a);

class PanelSession : public Session {
public:
    PanelSession(Controller& c, const PortContext& port);
    ~PanelSession() override;
    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    std::string feed(std::string& in, bool peer_done, int64_t until_ns, bool& close) override;
    bool vouched() const override { return trusted_ || port_.token.empty(); }
    bool has_output() override;
    std::string take_output(bool& close) override;
    int64_t deadline_ns() const override;

    // One message from the page, as the WebSocket delivers it: its replies.
    void page_message(std::string_view text);

private:
    std::string respond(const HttpHead& head, bool& upgraded);
    std::string upgrade(const HttpHead& head, const Authority& host);
    bool host_allowed(const Authority& host) const;
    void send_hello();
    void send_change(const std::string& event);
    void send_newest_change();
    void reply_result(SetResult r, const std::string& what, double value_MHz);
    // "min" and "max": the set points the settings accept, null for none.
    void add_range(JsonObject& m);
    void start_sweep(const SweepSetup& s, const std::string& what, double first_MHz);
    // Whether the hop test or a sweep runs, as bits: its start and end are
    // pushed to the page (the end is no re-tune, so no change event says it).
    int activity();
    void send_activity();
    // Pings and their pongs: false when the page is gone.
    bool keep_alive(int64_t now);

    Controller& c_;
    PortContext port_;
    int changes_ = -1;          // subscribed once the socket is open and trusted
    int64_t deadline_ns_ = -1;  // the head's, then the token's
    int64_t next_change_ns_ = 0; // no change event is sent before then
    int64_t ping_due_ns_ = -1;   // the next ping, once the page is trusted
    int64_t pong_due_ns_ = -1;   // the pong to the last ping, while it is awaited
    std::unique_ptr<WebSocket> ws_;
    bool trusted_ = false;      // the token was given (or none is needed)
    bool done_ = false;         // the response is out: close
    int activity_ = 0;          // as last told to the page
};

// The row's announcement: ", open http://HOST:PORT/" with "#token=..." off
// loopback.
std::string panel_announce(const PortContext& port);
// The row's options: --http-host NAME (again for more names), --http-token-file FILE.
bool panel_host_ok(std::string& name, std::string& error);
bool panel_token_file_ok(std::string& name, std::string& error);
inline constexpr ProtocolOption panel_options[] = {
    {"--http-host", "NAME",
     "      the panel answers to NAME too (a DNS name of this\n"
     "                  computer; it is in the URL printed off loopback); again\n"
     "                  for more names\n",
     panel_host_ok},
    {"--http-token-file", "FILE",
     "  keep the panel's token in FILE (made there, mode\n"
     "                  600, when missing), so that its URL outlives a restart\n",
     panel_token_file_ok},
};
// The names given, and off loopback the token: kept in the file given, else
// a new one each run.
bool panel_prepare(PortContext& port, const PortSettings& settings, std::string& error);

// The identification document served at /lxi/identification; host is the
// request's Host ("NAME:PORT").
std::string panel_identification(const std::string& idn, const std::string& host,
                                 const std::vector<std::string>& ports);

}  // namespace tirelk
