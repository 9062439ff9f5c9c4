// The network protocols the programs serve, one row each: its name, its
// command-line option and help, and how to make a client's session. A new
// protocol is its own session files plus a row in protocols.cpp; the option,
// --help, the listening and the serving all come from the table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <span>

#include "net/controller.h"
#include "net/session.h"

namespace tirelk {

// The values a port's own options were given, in order: (option, value).
using PortSettings = std::vector<std::pair<std::string, std::string>>;

// An option of a protocol's own (the panel's --http-host), beside the one
// that opens its port.
struct ProtocolOption {
    const char* option;  // "--http-host"
    const char* value;   // what it takes, as --help shows it: "NAME"
    const char* help;    // its --help lines, after "  --http-host NAME" (each ends in \n)
    // Checks the value (and puts it in its one form); false with error one line.
    bool (*check)(std::string& value, std::string& error);
};

struct Protocol;

// A DNS-SD service type a row's port is announced under.
struct DnsSdType {
    const char* type;      // "_scpi-raw._tcp"
    uint16_t port = 0;     // 0: the row's own port
    const char* txt = "";  // its TXT entries, each "key=value\n"; "lxi" for LXI's identification keys
};

// A port that listens, as the announcements see it.
struct ListeningPort {
    const Protocol* protocol;
    uint16_t port;
    bool loopback;
};

// A port opened with a row's own, on its address, after it: VXI-11's abort
// channel and portmapper. Its protocol is a row of its own, without an
// option, listed nowhere.
struct Companion {
    const Protocol* protocol;
    uint16_t port;  // 0: a free one
    bool datagram;  // a UDP port of that number as well, answered by the protocol's datagram
    // Whether to open it (none: always); when not, note says what serves
    // instead (", registered with ..."), and a non-empty error ends the run.
    bool (*wanted)(PortContext& main, std::string& note, std::string& error) = nullptr;
    // Said after "cannot listen on ADDR: reason" when it cannot be opened.
    const char* advice = "";
};

struct Protocol {
    const char* name;    // in messages: "rigctl listening on 127.0.0.1:4532"
    const char* option;  // "--rigctl", taking [ADDR:]PORT
    const char* help;    // its --help lines, after the option (each line ends in \n)
    std::unique_ptr<Session> (*make)(Controller& c, const PortContext& port);
    // What follows "NAME listening on ADDR:PORT" in the announcement (the
    // URL to open), or null.
    std::string (*announce)(const PortContext& port) = nullptr;
    // Its own options.
    std::span<const ProtocolOption> options = {};
    // Once it listens: what its sessions are to know from its options (the
    // panel's names and its token); false with error one line.
    bool (*prepare)(PortContext& port, const PortSettings& settings, std::string& error) = nullptr;
    // The ports opened with it.
    std::span<const Companion> companions = {};
    // A datagram's reply (empty for none), for a companion's UDP port.
    std::string (*datagram)(const PortContext& port, std::string_view request) = nullptr;
    // What it is announced as over DNS-SD (--dns-sd) when it listens beyond loopback.
    std::span<const DnsSdType> dns_sd = {};
};

std::span<const Protocol> protocols();

}  // namespace tirelk
