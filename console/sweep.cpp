// The sweep's points and its loop.
#include "console/sweep.h"

#include <cstdio>

#include "console/console.h"
#include "console/host.h"
#include "plan/synth.h"

namespace tirelk {

std::vector<SweepPoint> sweep_points(const SweepSetup& setup)
{
    std::vector<SweepPoint> out;
    if (setup.mode == SweepMode::sweep) {
        if (setup.points < 2)
            return out;
        out.reserve(setup.points);
        // Each point from the ends, not by adding steps up: no error piles
        // up, and the last point is the stop itself.
        const double span = setup.stop_MHz - setup.start_MHz;
        const double last = setup.points - 1;
        for (uint32_t i = 0; i < setup.points; ++i) {
            const double MHz = i + 1 == setup.points ? setup.stop_MHz : setup.start_MHz + span * (i / last);
            out.push_back({MHz, setup.dwell_ms});
        }
    } else if (setup.mode == SweepMode::list) {
        const size_t n = setup.list_MHz.size();
        const size_t dwells = setup.list_dwell_ms.size();
        if (n == 0 || (dwells != 1 && dwells != n))
            return out;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
            out.push_back({setup.list_MHz[i], setup.list_dwell_ms[dwells == 1 ? 0 : i]});
    }
    return out;
}

uint32_t sweep_passes(const SweepSetup& setup)
{
    if (setup.continuous)
        return 0;
    return setup.mode == SweepMode::list ? setup.list_count : setup.count;
}

namespace {

// The host's delay takes up to 65535 ms at a time.
void dwell(Host& host, uint32_t ms)
{
    while (ms > 0) {
        const uint16_t part = ms > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(ms);
        host.delay_ms(part);
        ms -= part;
    }
}

}  // namespace

SweepEnd sweep_loop(Synth& s, Host& host, const std::vector<SweepPoint>& points,
                    const std::function<bool(uint32_t done)>& again, const std::function<bool()>& triggered)
{
    SweepEnd end = SweepEnd::finished;
    s.in_sweep = true;
    host.steps_begin();
    for (uint32_t done = 0; end == SweepEnd::finished && again(done); ++done) {
        for (const SweepPoint& p : points) {
            if (host.key_poll() || std::ferror(s.out) || host.console_gone() || (triggered && !triggered())) {
                end = SweepEnd::stopped;
                break;
            }
            // The console's f line for the point.
            s.set.freq = p.MHz;
            retune(s, host, s.set.freq + s.set.offset);
            if (!triggered)
                dwell(host, p.dwell_ms);
        }
        if (points.empty())
            break;
    }
    host.steps_end();
    s.in_sweep = false;
    return end;
}

}  // namespace tirelk
