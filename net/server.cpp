// Sockets for the network ports. Everything is non-blocking and runs in the
// driver's thread: a re-tune asked for by a client runs to its end before
// anything else happens, exactly as one typed at the console.
#include "net/server.h"

#include "net/endpoint.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "process/clock.h"

namespace tirelk {

namespace {

constexpr int64_t drain_ns = 2000000000;  // after the last reply, until the peer closes
constexpr size_t read_chunk = 16 * 1024;
constexpr int64_t rest_ns = 100000000;  // a listener that cannot take a connection at all
constexpr size_t datagram_max = 9000;     // a request datagram (more is cut off)
constexpr int datagrams_per_turn = 16;

uint16_t socket_port(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

bool is_loopback(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr);
    return (ntohl(reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr) >> 24) == 127;
}

void set_option(int fd, int level, int name)
{
    const int one = 1;
    setsockopt(fd, level, name, &one, sizeof one);
}

// Sockets never sit on descriptors 0-2: with standard input closed, a
// listener there would be read as the console.
int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return high;
}

}  // namespace

NetServer::NetServer(Controller& c) : c_(c)
{
    spare_fd_ = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void NetServer::drop_one(Listener& l)
{
    // Out of descriptors: the connection would stay queued and the listener
    // readable for good, a busy loop that serves nobody. The spare descriptor
    // kept for this makes room to take it and close it at once; the peer
    // sees the connection closed and may try again later.
    if (spare_fd_ >= 0) {
        ::close(spare_fd_);
        spare_fd_ = -1;
    }
    const int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    spare_fd_ = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Without even that (another process holds every descriptor of the
    // system), the listener rests for a while instead of spinning.
    if (fd < 0)
        l.rest_until_ns = monotonic_ns() + rest_ns;
}

NetServer::~NetServer()
{
    if (spare_fd_ >= 0)
        ::close(spare_fd_);
    for (Listener& l : listeners_) {
        for (auto& c : l.clients)
            ::close(c->fd);
        ::close(l.fd);
    }
}

int NetServer::open_port(const Endpoint& e, int type, PortContext& context, std::string& error)
{
    SocketAddress a;
    if (!make_address(e, a)) {
        error = "bad address " + e.address;
        return -1;
    }
    const int fd = above_standard_streams(socket(a.ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return -1;
    }
    set_option(fd, SOL_SOCKET, SO_REUSEADDR);
    if (a.ss.ss_family == AF_INET6)
        set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY);
    // A deep accept queue: connections beyond the client limit are accepted
    // and closed at once rather than left to the peer's SYN retries.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a.ss), a.len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0)) {
        error = "cannot listen on " + address_text(a.ss) + (type == SOCK_DGRAM ? " (UDP)" : "") + ": " +
                std::strerror(errno);
        ::close(fd);
        return -1;
    }
    SocketAddress got;
    got.len = sizeof got.ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&got.ss), &got.len);
    context.bound = address_text(got.ss);
    context.port = socket_port(got.ss);
    context.loopback = is_loopback(got.ss);
    return fd;
}

bool NetServer::listen(const Protocol& p, const Endpoint& e, const PortSettings& settings, std::string& bound,
                       std::string& error)
{
    std::vector<Listener> opened;
    auto give_up = [&opened] {
        for (const Listener& l : opened)
            ::close(l.fd);
        return false;
    };
    PortContext context;
    const int fd = open_port(e, SOCK_STREAM, context, error);
    if (fd < 0)
        return false;
    if (p.prepare && !p.prepare(context, settings, error)) {
        ::close(fd);
        return false;
    }
    bound = context.bound;
    opened.push_back(Listener{fd, &p, std::move(context), false, {}});
    std::string notes = p.announce ? p.announce(opened.front().context) : std::string();
    for (const Companion& k : p.companions) {
        std::string note;
        if (k.wanted && !k.wanted(opened.front().context, note, error)) {
            if (!error.empty())
                return give_up();
            notes += note;
            continue;
        }
        PortContext kc;
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            if (type == SOCK_DGRAM && !k.datagram)
                continue;
            const int kfd = open_port(Endpoint{e.address, k.port}, type, kc, error);
            if (kfd < 0) {
                error += k.advice;
                return give_up();
            }
            kc.shared = opened.front().context.shared;
            opened.push_back(Listener{kfd, k.protocol, kc, type == SOCK_DGRAM, {}});
            if (type == SOCK_STREAM && k.protocol->prepare && !k.protocol->prepare(opened.back().context, {}, error))
                return give_up();
        }
        notes += std::string(", ") + k.protocol->name + " on " + kc.bound + (k.datagram ? " (TCP and UDP)" : "");
    }
    // Every session reads the one list: it is complete before any client
    // is taken.
    for (Listener& l : opened) {
        if (!l.datagram)
            ports_.push_back(std::string(l.protocol->name) + " " + l.context.bound);
        l.context.all_ports = &ports_;
        listeners_.push_back(std::move(l));
    }
    last_note_ = notes;
    return true;
}

std::string NetServer::last_note() const { return last_note_; }

std::vector<ListeningPort> NetServer::listening() const
{
    std::vector<ListeningPort> out;
    for (const Listener& l : listeners_)
        if (l.protocol->option)
            out.push_back({l.protocol, l.context.port, l.context.loopback});
    return out;
}

void NetServer::add_pollfds(std::vector<pollfd>& fds) const
{
    const int64_t now = monotonic_ns();
    for (const Listener& l : listeners_) {
        fds.push_back({l.fd, static_cast<short>(l.rest_until_ns > now ? 0 : POLLIN), 0});
        for (const auto& c : l.clients) {
            short events = 0;
            // Not read while its replies pile up unread, nor while its lines
            // already read wait for their turn.
            const bool room = c->out.size() < net_unread_max && c->in.size() < read_chunk;
            if (!c->peer_done && (c->shut || (!c->closing && room)))
                events |= POLLIN;
            if (!c->out.empty())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
    }
}

int64_t NetServer::timeout_ns() const
{
    int64_t t = -1;
    const int64_t now = monotonic_ns();
    for (const Listener& l : listeners_) {
        if (l.rest_until_ns > now) {
            const int64_t left = l.rest_until_ns - now;
            t = t < 0 || left < t ? left : t;
        }
        for (const auto& c : l.clients) {
            if (c->ready())
                return 0;
            if (const int64_t d = c->session->deadline_ns(); d >= 0 && !c->closing) {
                const int64_t left = d > now ? d - now : 0;
                t = t < 0 || left < t ? left : t;
            }
            if (c->shut) {
                const int64_t left = c->drain_until_ns > now ? c->drain_until_ns - now : 0;
                t = t < 0 || left < t ? left : t;
            }
        }
    }
    return t;
}

// Whether a new connection may have a place, and which client gives its
// place for it (none when one is free). A connection in its closing drain
// holds none.
NetServer::Room NetServer::find_room(const Listener& l, int64_t now, Client*& gives) const
{
    gives = nullptr;
    size_t live = 0, unvouched = 0;
    Client* idlest = nullptr;  // of all, the one silent longest
    Client* silent = nullptr;  // of the unvouched that have sent nothing, the oldest
    for (const auto& c : l.clients) {
        if (c->shut || c->closing)
            continue;
        ++live;
        if (!idlest || c->heard_ns < idlest->heard_ns)
            idlest = c.get();
        if (c->session->vouched())
            continue;
        ++unvouched;
        if (!c->spoke && (!silent || c->heard_ns < silent->heard_ns))
            silent = c.get();
    }
    if (live < net_clients_max && unvouched < net_unvouched_max)
        return Room::free;
    // One that has sent something is never put out for a newer one: a page
    // on its way to showing its token. The silent ones give their places in
    // turn, at a pace: each newcomer has a few of those turns to speak.
    if (silent) {
        if (now < l.next_giving_ns)
            return Room::later;
        gives = silent;
        return Room::given;
    }
    // Every place held by clients that showed what the port asks: the one
    // silent longest gives its place if it has been silent for a minute (a
    // logger that went away without closing).
    if (live >= net_clients_max && idlest && now - idlest->heard_ns >= net_idle_ns) {
        gives = idlest;
        return Room::free;
    }
    return Room::none;
}

void NetServer::accept_clients(Listener& l)
{
    for (int i = 0; i < 64; ++i) {
        const int64_t now = monotonic_ns();
        Client* gives = nullptr;
        const Room room = find_room(l, now, gives);
        if (room == Room::later) {
            // Left queued in the kernel, in the order they came.
            l.rest_until_ns = l.next_giving_ns;
            return;
        }
        const int fd = above_standard_streams(accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                drop_one(l);
            return;
        }
        if (room == Room::none) {
            ::close(fd);
            continue;
        }
        if (gives) {
            ::close(gives->fd);
            std::erase_if(l.clients, [gives](const std::unique_ptr<Client>& c) { return c.get() == gives; });
        }
        // Replies are small and each is awaited: no Nagle delay.
        set_option(fd, IPPROTO_TCP, TCP_NODELAY);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->heard_ns = now;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
            c->peer = address_text(peer);
        c->session = l.protocol->make(c_, l.context);
        l.clients.push_back(std::move(c));
        if (room == Room::given) {
            l.next_giving_ns = now + net_unvouched_turn_ns;
            l.rest_until_ns = l.next_giving_ns;
            return;
        }
    }
}

bool NetServer::read_client(Client& c)
{
    char buf[read_chunk];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
        c.heard_ns = monotonic_ns();
        c.spoke = true;
        if (!c.shut)
            c.in.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n == 0) {
        c.peer_done = true;
        return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        c.peer_done = true;
        c.out.clear();  // nobody will read it
        c.closing = true;
    }
    return false;
}

void NetServer::run_session(Listener& l, Client& c, int64_t until_ns)
{
    // What came, then what the session sends of its own.
    if (c.closing || c.out.size() >= net_unread_max)
        return;
    bool close = false;
    c.out += c.session->feed(c.in, c.peer_done, until_ns, close);
    if (!close && (c.session->has_output() || c.session->deadline_ns() >= 0))
        c.out += c.session->take_output(close);
    if (close) {
        c.closing = true;
        if (const std::string why = c.session->take_note(); !why.empty())
            note(l, c, why);
    }
}

void NetServer::note(const Listener& l, const Client& c, const std::string& why)
{
    // A page that keeps trying would fill the console: one a second, with
    // how many it stands for.
    const int64_t now = monotonic_ns();
    ++notes_held_;
    if (now < next_note_ns_)
        return;
    std::string text = std::string(l.protocol->name) + ": " + (c.peer.empty() ? "" : c.peer + ": ") + why;
    if (notes_held_ > 1)
        text += " (" + std::to_string(notes_held_) + " such connections since the last note)";
    c_.note(text);
    notes_held_ = 0;
    next_note_ns_ = now + net_note_interval_ns;
}

void NetServer::flush(Client& c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        // The peer is gone.
        c.out.clear();
        c.peer_done = true;
        c.closing = true;
        return;
    }
}

bool NetServer::finished(Client& c)
{
    // A peer that sent its last line and waits for a held reply gets it.
    const bool idle = c.out.empty() && (c.closing || (c.peer_done && !c.session->waiting()));
    if (!idle)
        return false;
    if (c.peer_done && (c.shut || c.closing || !c.session->more(c.in, c.peer_done))) {
        ::close(c.fd);
        return true;
    }
    if (!c.shut && c.closing) {
        // Half-close after the last reply, then wait for the peer to close:
        // closing with its input unread would reset the connection and lose
        // that reply.
        shutdown(c.fd, SHUT_WR);
        c.shut = true;
        c.in.clear();
        c.drain_until_ns = monotonic_ns() + drain_ns;
        return false;
    }
    if (c.shut && monotonic_ns() >= c.drain_until_ns) {
        ::close(c.fd);
        return true;
    }
    return false;
}

void NetServer::answer_datagrams(const Listener& l)
{
    for (int i = 0; i < datagrams_per_turn; ++i) {
        char buf[datagram_max];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t got = recvfrom(l.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            return;
        const std::string reply = l.protocol->datagram(l.context, std::string_view(buf, static_cast<size_t>(got)));
        if (!reply.empty())
            sendto(l.fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
                   len);
    }
}

void NetServer::serve(const pollfd* fds, size_t n, int64_t until_ns)
{
    // The entries follow the order add_pollfds gave them; clients accepted
    // now are served from the next turn on.
    size_t k = 0;
    for (Listener& l : listeners_) {
        const bool can_accept = k < n && (fds[k].revents & POLLIN);
        ++k;
        if (l.datagram) {
            if (can_accept)
                answer_datagrams(l);
            continue;
        }
        const size_t count = l.clients.size();
        for (size_t j = 0; j < count; ++j) {
            const size_t i = (l.first + j) % count;
            if (until_ns >= 0 && monotonic_ns() >= until_ns) {
                l.first = i;  // its readiness is still there at the next wait
                break;
            }
            Client& c = *l.clients[i];
            const short rev = k + i < n ? fds[k + i].revents : 0;
            const bool heard = (rev & (POLLIN | POLLHUP | POLLERR)) && read_client(c);
            const size_t queued = c.out.size();
            if (!c.shut)
                run_session(l, c, until_ns);
            // A write then a query from a client that cannot switch Nagle
            // off (pyvisa) would wait out the delayed ACK, 40 ms, when what
            // it sent is not answered at once; an answer carries the ACK.
            if (heard && c.out.size() == queued)
                set_option(c.fd, IPPROTO_TCP, TCP_QUICKACK);
            flush(c);
        }
        k += count;
        std::erase_if(l.clients, [this](const std::unique_ptr<Client>& c) { return finished(*c); });
        if (can_accept)
            accept_clients(l);
    }
}

}  // namespace tirelk
