// Sweeps and lists, as lab generators have them: the set point stepped from a
// start to a stop, or through a list of frequencies, with a dwell at each
// point. Each point is the console's f line for that frequency (the same
// re-tune and port traffic); the loop ends as the hop test does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tirelk {

struct Host;
struct Synth;

enum class SweepMode { fixed, sweep, list };

constexpr uint32_t sweep_points_max = 100000;    // points of a stepped sweep
constexpr size_t sweep_list_max = 1000;          // frequencies of a list
constexpr uint32_t sweep_dwell_min_ms = 1;       // the network is served within each dwell
constexpr uint32_t sweep_dwell_max_ms = 3600000; // an hour
constexpr uint32_t sweep_count_max = 1000000;    // passes of one start

// What a sweep or a list is to do, frequencies in MHz (set points, before the
// offset), dwells in ms.
struct SweepSetup {
    SweepMode mode = SweepMode::fixed;
    double start_MHz = 0;
    double stop_MHz = 0;
    uint32_t points = 2;  // from start to stop, both ends included
    uint32_t dwell_ms = 10;
    uint32_t count = 1;   // passes of a sweep
    std::vector<double> list_MHz;
    std::vector<uint32_t> list_dwell_ms{10};  // one for all, or one per frequency
    uint32_t list_count = 1;              // passes of a list
    bool continuous = false;              // passes until stopped
    // TRIG:SOUR BUS: each point waits for a trigger (*TRG) instead of
    // following the one before after its dwell.
    bool bus_trigger = false;

    bool operator==(const SweepSetup&) const = default;
};

struct SweepPoint {
    double MHz;
    uint32_t dwell_ms;
};

// The points one pass goes through; empty when the setup has none to give
// (fixed mode, an empty list, dwells that do not match the list).
std::vector<SweepPoint> sweep_points(const SweepSetup& setup);

// Passes of one start: 0 for until stopped (continuous).
uint32_t sweep_passes(const SweepSetup& setup);

// How a sweep ended.
enum class SweepEnd { finished, stopped };

// The passes through the points until they are done or the host's key poll
// says stop (looked at before every point: no point is cut short). The set
// point is left at the last point made.
// Another pass follows `done` passes while again says so. With triggered
// set, each point waits for it (false: stop) and has no dwell of its own.
SweepEnd sweep_loop(Synth& s, Host& host, const std::vector<SweepPoint>& points,
                    const std::function<bool(uint32_t done)>& again, const std::function<bool()>& triggered = {});

}  // namespace tirelk
