// Wiring of one run: signals, clock, console host and the synthesizer state.
#include "platform/driver.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "console/console.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/stdin_host.h"
#include "plan/synth.h"

namespace tirelk {

int run_driver(const Variant& v, Port& port, const DriverHooks& hooks)
{
    install_exit_signals();
    // Console and report lines are written with the exit signals let in, so
    // that output nobody reads cannot hold the program up.
    guard_standard_streams();
    // A closed standard output shows as a write error, not as a signal that
    // could strike in the middle of a frame.
    std::signal(SIGPIPE, SIG_IGN);
    lower_timer_slack();
    StdinHost host(STDIN_FILENO, stdout, STDOUT_FILENO, hooks.before_wait);
    host.enable_editing();
    Synth synth = make_synth(v, port, stdout);
    if (hooks.after_retune)
        host.on_retune_end = [&](double MHz, int16_t fail) { hooks.after_retune(synth, MHz, fail); };
    const int status = run_console(synth, host);
    std::fflush(stdout);
    return status;
}

}  // namespace tirelk
