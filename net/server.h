// The network ports: listening sockets and their clients, served in the
// driver's one thread whenever the program waits. Lines go to the client's
// protocol session and its replies back, with limits that keep any client
// from starving the console or another client. The server knows no protocol
// by name: a port is a row of the protocol table.
#pragma once

#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "net/controller.h"
#include "net/endpoint.h"
#include "net/protocols.h"
#include "net/session.h"
#include "process/waiter.h"

namespace tirelk {

// Limits of every port.
constexpr size_t net_line_max = 1024;         // bytes of one line, without its line end
constexpr size_t net_clients_max = 16;        // per port, not counting those in their closing drain
constexpr int64_t net_idle_ns = 60000000000;  // a client silent this long may give its place to a new one
constexpr size_t net_unread_max = 64 * 1024;  // replies a client has not read: it is not read meanwhile
constexpr int net_lines_per_turn = 16;        // lines of one client served before the others get a turn

class NetServer : public WaitSource {
public:
    explicit NetServer(Controller& c);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Listens on the endpoint; on success `bound` is "ADDR:PORT" as bound
    // (the port chosen when 0 was asked for), else error is one line.
    bool listen(const Protocol& p, const Endpoint& e, std::string& bound, std::string& error);
    bool active() const override { return !listeners_.empty(); }
    // What the last port listened on adds to its announcement ("open
    // http://..."), empty for most.
    std::string last_note() const;

    // Appends the descriptors to wait on, and the time in ns until the next
    // deadline (a closing client's drain), -1 for none.
    void add_pollfds(std::vector<pollfd>& fds) const override;
    int64_t timeout_ns() const override;
    // After a wait: fds are the entries add_pollfds appended, with revents.
    // With a deadline, no client's turn starts after it, nor another line in
    // a turn: the rest are served first at the next wait.
    void serve(const pollfd* fds, size_t n, int64_t until_ns) override;

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        bool discarding = false;    // the rest of an overlong line
        bool peer_done = false;     // the peer will send nothing more
        bool closing = false;       // last reply queued: half-close once sent
        bool shut = false;          // half-closed: draining until the peer closes
        int64_t drain_until_ns = 0;
        int64_t heard_ns = 0;       // when it last sent something (or connected)
        std::unique_ptr<Session> session;
        // Lines still to run: a whole one, or the last one of a peer that
        // closed its side, which has no line end.
        bool lines_waiting() const
        {
            return in.find('\n') != std::string::npos || (peer_done && !in.empty() && !discarding);
        }
    };
    struct Listener {
        int fd = -1;
        const Protocol* protocol;
        PortContext context;
        std::vector<std::unique_ptr<Client>> clients;
        int64_t rest_until_ns = 0;  // not polled before then (no descriptor at all)
        size_t first = 0;           // the client served first: the one a deadline left unserved
    };

    void accept_clients(Listener& l);
    void drop_one(Listener& l);
    bool read_client(Client& c);
    void run_lines(Client& c, int64_t until_ns);
    void flush(Client& c);
    bool finished(Client& c);

    Controller& c_;
    std::vector<Listener> listeners_;
    std::vector<std::string> ports_;  // "name ADDR:PORT" of every listener
    int spare_fd_ = -1;  // given up to take a connection when no descriptor is left
};

}  // namespace tirelk
