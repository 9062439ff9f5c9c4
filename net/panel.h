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
#include <string>
#include <string_view>
#include <vector>

#include "net/controller.h"
#include "net/http_head.h"
#include "net/session.h"
#include "net/websocket.h"

namespace tirelk {

constexpr int64_t panel_head_timeout_ns = 10000000000;  // from connect to a whole request head
constexpr int64_t panel_token_timeout_ns = 10000000000; // from the upgrade to the token
// A page is sent the newest state at most this often (about 60 a second, as
// fast as a screen draws): a burst of re-tunes reaches it as its last state,
// the event's number telling how many it stands for.
constexpr int64_t panel_change_interval_ns = 16666667;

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
    std::string upgrade(const HttpHead& head, const std::string& host);
    bool host_allowed(const std::string& host) const;
    void send_hello();
    void send_change(const std::string& event);
    void send_newest_change();
    void reply_result(SetResult r, const std::string& what, double value_MHz);
    void start_sweep(const SweepSetup& s, const std::string& what, double first_MHz);
    // Whether the hop test or a sweep runs, as bits: its start and end are
    // pushed to the page (the end is no re-tune, so no change event says it).
    int activity();
    void send_activity();

    Controller& c_;
    PortContext port_;
    int changes_ = -1;          // subscribed once the socket is open and trusted
    int64_t deadline_ns_ = -1;  // the head's, then the token's
    int64_t next_change_ns_ = 0; // no change event is sent before then
    std::unique_ptr<WebSocket> ws_;
    bool trusted_ = false;      // the token was given (or none is needed)
    bool done_ = false;         // the response is out: close
    int activity_ = 0;          // as last told to the page
};

// The row's announcement: ", open http://HOST:PORT/" with "#token=..." off
// loopback.
std::string panel_announce(const PortContext& port);

// The identification document served at /lxi/identification; host is the
// request's Host ("NAME:PORT").
std::string panel_identification(const std::string& idn, const std::string& host,
                                 const std::vector<std::string>& ports);

}  // namespace tirelk
