// The network protocols the programs serve, one row each: its name, its
// command-line option and help, and how to make a client's session. A new
// protocol is its own session files plus a row in protocols.cpp; the option,
// --help, the listening and the serving all come from the table.
#pragma once

#include <memory>
#include <span>

#include "net/controller.h"
#include "net/session.h"

namespace tirelk {

struct Protocol {
    const char* name;    // in messages: "rigctl listening on 127.0.0.1:4532"
    const char* option;  // "--rigctl", taking [ADDR:]PORT
    const char* help;    // its --help lines, after the option (each line ends in \n)
    std::unique_ptr<Session> (*make)(Controller& c, const PortContext& port);
    // A secret token is made for the port when it is not bound to loopback.
    bool token_off_loopback = false;
    // What follows "NAME listening on ADDR:PORT" in the announcement (the
    // URL to open), or null.
    std::string (*announce)(const PortContext& port) = nullptr;
};

std::span<const Protocol> protocols();

}  // namespace tirelk
