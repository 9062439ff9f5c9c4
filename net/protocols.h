// The network protocols the programs serve, one row each: its name, its
// command-line option and help, and how to make a client's session. A new
// protocol is its own session files plus a row in protocols.cpp; the option,
// --help, the listening and the serving all come from the table.
#pragma once

#include <memory>
#include <string>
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
};

std::span<const Protocol> protocols();

}  // namespace tirelk
