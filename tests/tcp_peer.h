// A plain TCP client on a loopback port, for the network tests.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tirelk::test {

// A blocking TCP socket connected to 127.0.0.1:port; -1 when it cannot be.
inline int connect_loopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port free now, as the kernel hands one out for a helper server
// the test starts (one in the ephemeral range picked by hand may be taken).
inline int free_loopback_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0)
        close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

class Peer {
public:
    explicit Peer(int port)
    {
        fd_ = connect_loopback(port);
        connected = fd_ >= 0;
    }
    ~Peer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool send_all(const std::string& s)
    {
        size_t at = 0;
        while (at < s.size()) {
            const ssize_t n = send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until the reply holds `lines` line ends, the peer closes, or 3 s pass.
    std::string receive(int lines = 1)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::count(got.begin(), got.end(), '\n') < lines && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // What arrives within 50 ms, empty for nothing (closed set when the
    // peer closed).
    std::string receive_some()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            return {};
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            return {};
        }
        return std::string(buf, static_cast<size_t>(n));
    }
    std::string ask(const std::string& line, int lines = 1)
    {
        send_all(line);
        return receive(lines);
    }
    // Whether the server closed the connection within limit.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }
    int fd() const { return fd_; }
    bool connected = false;
    bool closed = false;

private:
    int fd_ = -1;
};

}  // namespace tirelk::test
