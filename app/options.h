// Command lines of the four programs: the simulator's (--port-init, --trace,
// --vcd) and the real programs' (--port), with what both share (--board, one
// option per network protocol, --no-network-notes, --help, --version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/driver.h"

namespace tirelk {

enum class ProgramKind { simulator, hardware };

struct Options {
    // simulator
    uint8_t port_init = 0x00;
    std::string trace_path;  // empty: no trace
    std::string vcd_path;    // empty: no waveform
    // hardware
    std::string port;        // empty: the built-in address
    // both
    bool board = false;      // report the board model after every DDS transfer
    DriverConfig run;        // the network ports and their notes
    bool help = false;
    bool version = false;
};

// What the real programs say of --port, made from the port backend table by
// the caller (the simulator has none, and needs no port backend at all).
struct PortHelp {
    std::string whats;  // "the PC's parallel port, a GPIO chip or ..."
    std::string usage;  // the rows' --help lines
    std::string forms;  // "A or B or C"
};

// Parses argv; on a bad command line returns nothing and sets error to one
// line saying what is wrong.
std::optional<Options> parse_options(ProgramKind kind, int argc, const char* const* argv, std::string& error,
                                     const PortHelp& ports = {});


std::string usage(ProgramKind kind, const std::string& program, const PortHelp& ports = {});

// Parses the command line and handles --help and --version. Returns -1 with
// opt filled in when the program is to run; otherwise the exit status: 2 for
// a bad command line (one line on standard error), 0 after the usage or
// version, 1 when that text could not be written (said on standard error).
int read_command_line(ProgramKind kind, const std::string& program, int argc, const char* const* argv, Options& opt,
                      const PortHelp& ports = {});

}  // namespace tirelk
