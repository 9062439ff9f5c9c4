// A controller for the protocol sessions alone: a frequency in a fixed range,
// a hop test switched on by the caller, and counts of what it was asked. The
// protocol tests and the protocol fuzzer share it.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "net/controller.h"

namespace tirelk::test {

// Answers a protocol session from plain fields instead of hardware, so a test can set the state
// beforehand and read the effects afterwards. The hop and sweeping flags decide which calls get
// busy or conflict, and the counters record accepted calls, not refused ones. Nothing advances by
// itself: a hop or a sweep runs until it is stopped, aborted or its flag is changed by the caller.
// A non-finite number handed to a setter aborts the process, which turns a missed check in the
// session into a crash that a test or the fuzzer notices.
struct FakeController : Controller {
    double freq = 650.0;
    double min = 403.2, max = 26214.3;
    bool have_range = true;
    bool hop = false;
    int sets = 0, resets = 0;

    double freq_MHz() override { return freq; }
    bool range_MHz(double& lo, double& hi) override
    {
        // The bounds are written even when the result is false, so the return value alone tells
        // whether they count.
        lo = min;
        hi = max;
        return have_range;
    }
    SetResult set_freq_MHz(double MHz) override
    {
        // Only finite numbers ever reach the synthesizer.
        if (!std::isfinite(MHz))
            std::abort();
        // Busy is decided before the range: 100 MHz during a hop gives busy, and refused only once
        // the hop is off. Both bounds are themselves accepted.
        if (hop)
            return SetResult::busy;
        if (!have_range || MHz < min || MHz > max)
            return SetResult::refused;
        freq = MHz;
        ++sets;
        return SetResult::done;
    }
    SetResult reset() override
    {
        if (hop)
            return SetResult::busy;
        // Settings, stored setups and the sweep stay as they are, and sets does not count this
        // change of frequency.
        freq = 650.0;
        ++resets;
        return SetResult::done;
    }
    int triggers = 0;
    SetResult trigger() override
    {
        if (!sweeping)
            return SetResult::conflict;
        ++triggers;
        return SetResult::done;
    }
    // Setups kept in memory; with no_storage set, as a run without a state
    // directory.
    bool no_storage = false;
    std::map<unsigned, double> setups;
    SetResult save_setup(unsigned n) override
    {
        if (no_storage)
            return SetResult::unavailable;
        setups[n] = freq;
        return SetResult::done;
    }
    SetResult recall_setup(unsigned n) override
    {
        if (hop)
            return SetResult::busy;
        // Looked up with count first, because operator[] would create a missing setup with
        // frequency 0.
        if (!setups.count(n))
            return SetResult::refused;
        freq = setups[n];
        return SetResult::done;
    }
    // The settings as the U board starts; any finite value is taken, the
    // pump only in 25..100.
    double values[5] = {0.0, 107, 0x48, 10.7, 70};
    int setting_sets = 0;
    SetResult set_setting(Setting which, double value) override
    {
        if (!std::isfinite(value))
            std::abort();
        if (hop)
            return SetResult::busy;
        // The enumerator is the index, so its value must lie in 0..4.
        values[static_cast<int>(which)] = value;
        ++setting_sets;
        return SetResult::done;
    }
    bool setting(Setting which, double& value) override
    {
        value = values[static_cast<int>(which)];
        return true;
    }
    std::string snapshot() override { return "freq=650 hop=" + std::string(hop ? "1" : "0"); }
    double hop_size = 0;
    SetResult set_hop_MHz(double MHz) override
    {
        if (!std::isfinite(MHz))
            std::abort();
        if (hop)
            return SetResult::busy;
        hop_size = MHz;
        return SetResult::done;
    }
    double hop_MHz() override { return hop_size; }
    SetResult start_hop() override
    {
        if (hop)
            return SetResult::busy;
        hop = true;
        return SetResult::done;
    }
    SetResult stop_hop() override
    {
        hop = false;
        return SetResult::done;
    }
    bool hop_running() override { return hop; }
    SweepSetup setup;
    bool sweeping = false;
    uint64_t started = 0;
    const SweepSetup& sweep_setup() override { return setup; }
    SetResult set_sweep_setup(const SweepSetup& s) override
    {
        for (const double MHz : s.list_MHz)
            if (!std::isfinite(MHz))
                std::abort();
        // At least two points are required even when list_MHz is filled.
        if (!std::isfinite(s.start_MHz) || !std::isfinite(s.stop_MHz) || s.points < 2)
            std::abort();
        // Refusing changes during a sweep keeps setup.continuous, which sweep_pending reads, fixed
        // until the sweep is aborted.
        if (sweeping)
            return SetResult::busy;
        setup = s;
        return SetResult::done;
    }
    SetResult start_sweep() override
    {
        if (hop || sweeping)
            return SetResult::busy;
        // A setup that yields no points leaves sweeping and started untouched.
        if (sweep_points(setup).empty())
            return SetResult::conflict;
        sweeping = true;
        ++started;
        return SetResult::done;
    }
    void abort_sweep() override { sweeping = false; }
    bool sweep_running() override { return sweeping; }
    // A continuous sweep never counts as pending, since it has no end to wait for.
    bool sweep_pending() override { return sweeping && !setup.continuous; }
    uint64_t sweeps_started() override { return started; }
    std::vector<uint8_t> last_writes() override { return {0x00, 0x02, 0x00}; }
    bool change_waiting(int) override { return false; }
    int subscribers = 0;
    // The id is the new subscriber count, so after two subscriptions and one unsubscribe the next
    // id is 2 again.
    int subscribe_changes(size_t) override { return ++subscribers; }
    void unsubscribe_changes(int) override { --subscribers; }
    bool next_change(int, std::string&) override { return false; }
    std::string identity() override { return "tirelk,TIRELK-U,0,0.1.0"; }
    void note(const std::string& line) override { notes.push_back(line); }
    std::vector<std::string> notes;
};

}  // namespace tirelk::test
