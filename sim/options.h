// Command-line options of the simulator programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tirelk {

struct SimOptions {
    uint8_t port_init = 0x00;
    std::string trace_path;  // empty: no trace
    std::string vcd_path;    // empty: no waveform
    bool board = false;      // report the board model after every DDS transfer
    bool help = false;
    bool version = false;
};

// Parses argv; on a bad command line returns nothing and sets error to one
// line saying what is wrong.
std::optional<SimOptions> parse_sim_options(int argc, const char* const* argv, std::string& error);

std::string sim_usage(const std::string& program);

}  // namespace tirelk
