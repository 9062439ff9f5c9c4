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
constexpr size_t net_clients_max = 16;        // per port, not counting those in their closing drain
constexpr int64_t net_idle_ns = 60000000000;  // a client silent this long may give its place to a new one
// Of those places, at most this many are held by clients that have not yet
// shown what the port asks (the panel's token off loopback): a newer one
// takes the place of the one that has said least, oldest first, so that
// connections that send nothing never keep the owner's page out.
constexpr size_t net_unvouched_max = 4;
constexpr int64_t net_unvouched_turn_ns = 5000000;  // one such place given every 5 ms at most
constexpr int64_t net_note_interval_ns = 1000000000;  // one note on a refused connection a second

class NetServer : public WaitSource {
public:
    explicit NetServer(Controller& c);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Listens on the endpoint; on success `bound` is "ADDR:PORT" as bound
    // (the port chosen when 0 was asked for), else error is one line.
    // settings: the values of the row's own options.
    bool listen(const Protocol& p, const Endpoint& e, const PortSettings& settings, std::string& bound,
                std::string& error);
    bool active() const override { return !listeners_.empty(); }
    // The rows' own ports (not their companions), as they listen.
    std::vector<ListeningPort> listening() const;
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
        bool peer_done = false;     // the peer will send nothing more
        bool closing = false;       // last reply queued: half-close once sent
        bool shut = false;          // half-closed: draining until the peer closes
        int64_t drain_until_ns = 0;
        int64_t heard_ns = 0;       // when it last sent something (or connected)
        bool spoke = false;         // it has sent something
        std::string peer;           // "ADDR:PORT", for notes
        std::unique_ptr<Session> session;
        // Whether the session would get on with what it has: come back at once.
        bool ready() const
        {
            return !closing && out.size() < net_unread_max && (session->more(in, peer_done) || session->has_output());
        }
    };
    struct Listener {
        int fd = -1;
        const Protocol* protocol;
        PortContext context;
        bool datagram = false;      // a UDP port: each datagram answered at once, no clients
        std::vector<std::unique_ptr<Client>> clients;
        int64_t rest_until_ns = 0;  // not polled before then (no descriptor at all)
        size_t first = 0;           // the client served first: the one a deadline left unserved
        int64_t next_giving_ns = 0; // an unvouched client's place is not given before then
    };

    // A bound socket (listening, for TCP); context gets where. -1 with error.
    static int open_port(const Endpoint& e, int type, PortContext& context, std::string& error);
    void accept_clients(Listener& l);
    void answer_datagrams(const Listener& l);
    // free: a place is free, or a client silent for a minute gives its own;
    // given: an unvouched client that has sent nothing gives its place;
    // later: one will, at its turn; none: the newcomer is closed at once.
    enum class Room { free, given, later, none };
    Room find_room(const Listener& l, int64_t now, Client*& gives) const;
    void drop_one(Listener& l);
    bool read_client(Client& c);
    void run_session(Listener& l, Client& c, int64_t until_ns);
    void note(const Listener& l, const Client& c, const std::string& why);
    void flush(Client& c);
    bool finished(Client& c);

    Controller& c_;
    std::vector<Listener> listeners_;
    std::vector<std::string> ports_;  // "name ADDR:PORT" of every listener
    std::string last_note_;
    int spare_fd_ = -1;  // given up to take a connection when no descriptor is left
    int64_t next_note_ns_ = 0;
    int notes_held_ = 0;  // refusals since the last note
};

}  // namespace tirelk
