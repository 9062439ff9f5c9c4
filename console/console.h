// The operator's console: start-up, the command loop and the command
// interpreter.
#pragma once

#include <functional>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/host.h"
#include "console/set_result.h"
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

// A frequency set from outside the console (the network): the f command and
// the re-tune that follows it, without the message. Nothing changes when the
// hop test runs or the boards cannot make MHz + offset.
// The set points (before the offset) the network may ask for: from the
// lowest to the highest the current R, crystal and offset accept, both ends
// checked against the plan itself. False when there is none to give (a
// crystal of 0, or settings so far out that no end can be found).
bool remote_range(const Synth& s, double& min_MHz, double& max_MHz);
// Whether a set from outside must wait (answered busy): the hop test, a
// re-tune of the console's own, a recording waiting in its own write.
bool remote_busy(const Synth& s);
// What remote_set_freq would answer, without doing it.
SetResult remote_check(const Synth& s, double MHz);
// before_retune runs once the request is found good, just before its re-tune.
SetResult remote_set_freq(Synth& s, Host& host, double MHz, const std::function<void()>& before_retune = {});
// A setting from outside: the console line that stands for it ("o-0.5",
// "r50", "c48", "x10.7", "i50") with exactly that line's effect (the same
// settings, the same PLL reload, the same re-tune and port traffic), its
// message written to quiet instead of the console. Checked first: when the
// boards cannot make the result nothing changes (refused); unavailable for
// the charge pump of a board without one.
SetResult remote_setting(Synth& s, Host& host, Setting which, double value, std::FILE* quiet,
                         const std::function<void()>& before_retune = {});
// A setting's value now; false for a setting the board does not have.
bool remote_setting_value(const Synth& s, Setting which, double& value);
// The state as key=value fields, space-separated: freq offset R C crystal
// (pump on U), then the last re-tune (request, refused or N, DDS word, the
// output the boards make and its distance from the request, reloaded), hop.
std::string remote_snapshot(const Synth& s);
// Back to the start-up settings, then a re-tune with the PLL reloaded.
SetResult remote_reset(Synth& s, Host& host, const std::function<void()>& before_retune = {});

}  // namespace tirelk
