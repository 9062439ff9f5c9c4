// The ways a real program can reach the boards' lines, one row each: its
// name, the --port values it claims, its --help text and how to open it. The
// table itself is port/backends.cpp; a new backend is its own file plus a row
// there. The option, --help and the error messages all come from the rows.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/port.h"
#include "port/sys.h"

namespace tirelk {

// One way an open was tried, why it failed and the likely fix (may be empty).
struct PortAttempt {
    std::string method;
    std::string why;
    std::string fix;
};

// What a failed open leaves, as data: the messages are made from it.
struct PortFailure {
    // What could not be had ("the parallel port at lpt_base 0x278") for the
    // full report; empty for a port named by --port, which gets one line.
    std::string what;
    std::vector<PortAttempt> attempts;
    // Set when the --port value itself does not parse: why (exit status 2).
    std::string bad_value;
};

struct PortRequest {
    std::string program;  // for the messages
    std::string port_arg;     // the --port value, empty for the built-in default
    Sys& sys;
};


struct PortBackend {
    const char* name;   // "parallel port"
    const char* what;   // "the PC's parallel port", for the --help sentence
    const char* forms;  // the --port forms it takes, for the message on a value no row claims
    const char* usage;  // its --help lines for --port (each line ends in \n)
    bool (*claims)(const std::string& port_arg);
    // Null on failure, with failure filled in. The port says itself when it
    // is lost (Port::lost).
    std::unique_ptr<Port> (*open)(const PortRequest& request, PortFailure& failure);
    // When this computer seems to have what the row drives, a line telling
    // the user of it (for the message when the built-in port fails), else
    // empty. Null: never said.
    std::string (*found_here)();
};

// The first row also serves the programs without --port.
std::span<const PortBackend> port_backends();

// The row that claims port_arg (the first row for ""), or null.
const PortBackend* backend_for(const std::string& port_arg);

// "bad --port value 'X': give ... or ...": for a value no row claims.
std::string unclaimed_message(const std::string& port_arg);

// Every row's --port forms, "A or B or C".
std::string port_forms();
// Every row's what, "A, B or C".
std::string port_whats();

// The operator's message for a failed open, each line ending in a line end:
// for the built-in port what was tried, the likely fixes and the simulator
// to try instead; for a port named by --port one line.
std::string failure_message(const PortBackend& backend, const std::string& program, const std::string& port_arg,
                            const PortFailure& failure);

}  // namespace tirelk
