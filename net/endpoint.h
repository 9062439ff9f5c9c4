// Where a network port listens: "[ADDR:]PORT", an IPv4 address, an IPv6
// address in brackets, or none (127.0.0.1); port 0 picks a free one.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace tirelk {

struct Endpoint {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
};

// On failure error is one line saying what is wrong with text.
bool parse_endpoint(const std::string& text, Endpoint& out, std::string& error);

// The socket address of an endpoint; false when the address does not parse.
struct SocketAddress {
    sockaddr_storage ss{};
    socklen_t len = 0;
};
bool make_address(const Endpoint& e, SocketAddress& a);

// This computer's name (gethostname), "localhost" when it has none.
std::string host_name();

// "ADDR:PORT", an IPv6 address in brackets.
std::string address_text(const sockaddr_storage& ss);

}  // namespace tirelk
