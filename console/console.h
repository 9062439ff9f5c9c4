// The operator's console: start-up, the command loop and the command
// interpreter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/host.h"
#include "plan/plan.h"
#include "plan/synth.h"

namespace tirelk {

// Banner, then prompt / read / carry out / re-tune until a line asks to quit
// or the input ends. Returns the exit status: 0, or 1 when the input could
// not be read or the console could not be written.
int run_console(Synth& s, Host& host);

// Carries out one command line; returns 1 when it asks to quit.
int16_t get_command(Synth& s, Host& host, const char* line);

void help(Synth& s);

// The hop test's dwell in ms: PLL_R / PLL_xtal / 2, truncated, modulo 65536.
uint16_t hop_delay_ms(int32_t PLL_R, double PLL_xtal);

// The hop test's cycles between frequency + offset and that + hop, until the
// host's key poll says stop (the h command, after its announcement).
void hop_loop(Synth& s, Host& host);

// set_freq inside the host's re-tune brackets.
int16_t retune(Synth& s, Host& host, double MHz);
// The same with the plan plan_tuning(s, MHz) gave, made once by the caller.
int16_t retune(Synth& s, Host& host, double MHz, const std::optional<Tuning>& plan);

// The charge-pump current in % that the field of C selects; NaN for a field
// no row of the i command gives.
double pump_current(int32_t PLL_C);

}  // namespace tirelk
