// Endpoint text to socket addresses and back.
#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tirelk {

// Converts between endpoint text, Endpoint and socket structures. parse_endpoint splits the text,
// checks the port, then lets make_address judge the address and reads the structure it filled to
// refuse addresses that no client can connect to. make_address takes a colon in the address as the
// sign of IPv6. address_text goes the other way, from a filled structure to text.
bool make_address(const Endpoint& e, SocketAddress& a)
{
    if (e.address.find(':') != std::string::npos) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(e.port);
        a.len = sizeof *s6;
        return inet_pton(AF_INET6, e.address.c_str(), &s6->sin6_addr) == 1;
    }
    auto* s4 = reinterpret_cast<sockaddr_in*>(&a.ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(e.port);
    a.len = sizeof *s4;
    return inet_pton(AF_INET, e.address.c_str(), &s4->sin_addr) == 1;
}

std::string host_name()
{
    // One byte less than the buffer is offered, so the last stays zero and ends the string even if
    // a long name is cut without a terminator.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    return buf;
}

std::string address_text(const sockaddr_storage& ss)
{
    char host[INET6_ADDRSTRLEN] = "";
    // Any family other than AF_INET6 is read as IPv4, so callers must pass one of these two.
    if (ss.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &s6->sin6_addr, host, sizeof host);
        return std::string("[") + host + "]:" + std::to_string(ntohs(s6->sin6_port));
    }
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &s4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(s4->sin_port));
}

bool parse_endpoint(const std::string& text, Endpoint& out, std::string& error)
{
    std::string address = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "'" + text + "': an IPv6 address goes in brackets, then :PORT, e.g. [::1]:4532";
            return false;
        }
        // In "[::1]:4532" close is 4, so the address is the three characters from 1 and the port
        // starts at 6.
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split was at the last colon, so "::1:4532" leaves "::1" here. That text is also a
        // valid IPv6 address by itself, hence the demand for brackets.
        if (address.find(':') != std::string::npos) {
            error = "'" + text + "': write an IPv6 address in brackets, e.g. [::1]:4532";
            return false;
        }
    }
    unsigned long n = 0;
    // At most five digits keeps the value to 99999, so std::stoul cannot throw; the range test
    // below then refuses 65536 and up.
    bool digits = !port.empty() && port.size() <= 5;
    for (char ch : port)
        digits = digits && ch >= '0' && ch <= '9';
    if (digits)
        n = std::stoul(port);
    if (!digits || n > 65535) {
        error = "'" + text + "': the port must be a number from 0 to 65535";
        return false;
    }
    Endpoint e;
    e.address = address;
    e.port = static_cast<uint16_t>(n);
    SocketAddress a;
    if (!make_address(e, a)) {
        error = "'" + text + "': '" + address + "' is not an IPv4 or IPv6 address";
        return false;
    }
    // TCP clients connect to one host: a broadcast or multicast address
    // would listen where nobody can reach it.
    if (a.ss.ss_family == AF_INET) {
        const uint32_t v4 = ntohl(reinterpret_cast<const sockaddr_in*>(&a.ss)->sin_addr.s_addr);
        if (v4 == 0xFFFFFFFFu || (v4 >> 28) == 0xE) {
            error = "'" + text + "': " + address + " is a " + (v4 == 0xFFFFFFFFu ? "broadcast" : "multicast") +
                    " address, which no client can connect to";
            return false;
        }
    } else if (reinterpret_cast<const sockaddr_in6*>(&a.ss)->sin6_addr.s6_addr[0] == 0xFF) {
        error = "'" + text + "': " + address + " is a multicast address, which no client can connect to";
        return false;
    }
    // Written only after the last check, so a failed parse leaves the caller's endpoint as it was.
    out = e;
    return true;
}

}  // namespace tirelk
