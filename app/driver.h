// One run of the driver on a given port: the real programs and the
// simulator differ only in the port they hand in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/port.h"
#include "net/endpoint.h"
#include "net/protocols.h"
#include "plan/synth.h"
#include "variants/variant.h"

namespace tirelk {

// What the command line asks of a run.
struct DriverConfig {
    // Per row of protocols(): the endpoint to listen on, if asked for.
    std::vector<std::optional<Endpoint>> listen = std::vector<std::optional<Endpoint>>(protocols().size());
    // At an interactive console, network sets are noted on standard error
    // (at most one note a second).
    bool network_notes = true;
    // Where SCPI's saved setups are kept (--state-dir), empty for none.
    std::string state_dir;
    // Announce the ports that listen beyond loopback over DNS-SD (--dns-sd).
    bool dns_sd = false;
    // Per row of protocols(): the values its own options were given.
    std::vector<PortSettings> settings = std::vector<PortSettings>(protocols().size());
};

// Whether the run opens any network port (a client may then ask what the
// boards make).
bool listens(const DriverConfig& config);

// What the caller may add to a run; each may be empty.
struct DriverHooks {
    // Runs once everything the command line asks for is in place (the
    // network ports open), before the banner; on_refused runs instead when
    // the run cannot go ahead.
    std::function<void()> before_start;
    std::function<void()> on_refused;
    // Runs whenever the program is about to wait (recordings are flushed
    // there), after the port's own flush.
    std::function<void()> before_wait;
    // Runs after every re-tune, once its last port write is done, with the
    // request in MHz and set_freq's result (1: refused, nothing was sent).
    std::function<void(const Synth&, double MHz, int16_t fail)> after_retune;
    // Fields the network's snapshot adds: " port=..." and what the board
    // model makes, when there is one.
    std::function<std::string()> describe;
};

// Runs the console on standard input and output (the caller finishes its own
// recordings at exit, with add_exit_cleanup for an exit on a signal).
// Returns the exit status; 2 when a network port cannot be opened (said on
// standard error, before the banner).
int run_driver(const std::string& program, const Variant& v, Port& port, const DriverConfig& config,
               const DriverHooks& hooks);

}  // namespace tirelk
