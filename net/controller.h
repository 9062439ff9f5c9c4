// What the network protocols may do to the synthesizer: the same settings
// and the same re-tune as the console, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/set_result.h"
#include "console/sweep.h"

namespace tirelk {


// Setups a client may save and recall: 0 to 9 (*SAV, *RCL).
constexpr unsigned setup_count = 10;

struct Controller {
    virtual ~Controller() = default;
    // The set point (the console's frequency, before the offset), in MHz.
    virtual double freq_MHz() = 0;
    // Set points the current R, crystal and offset accept, in MHz; false when
    // there are none (a crystal of 0).
    virtual bool range_MHz(double& min, double& max) = 0;
    // The console's f command, without its message.
    virtual SetResult set_freq_MHz(double MHz) = 0;
    // Start-up settings, then a re-tune.
    virtual SetResult reset() = 0;
    // Setups by number (below setup_count) in the run's state directory.
    // save: the console lines that make the current one (unavailable when
    // the run has no state directory or the file cannot be written). recall:
    // those lines run as the console runs them (refused when none is saved
    // under n).
    virtual SetResult save_setup(unsigned n) = 0;
    virtual SetResult recall_setup(unsigned n) = 0;
    // The console's o, r, c, x and i lines, without their messages: the same
    // effect and port traffic; a result the boards cannot make changes
    // nothing (refused).
    virtual SetResult set_setting(Setting which, double value) = 0;
    // A setting's value; false for one this board has not.
    virtual bool setting(Setting which, double& value) = 0;
    // The state in one line of key=value fields: the settings, the last
    // re-tune and what the boards make, whether the hop test runs.
    virtual std::string snapshot() = 0;
    // Change events, one after every re-tune whoever made it, into a queue of
    // the subscriber's own (a session subscribes when it starts and gives its
    // place back when it ends). next_change: the next one as "seq by=... state",
    // "lost=N " before it when the queue overflowed; false when none waits.
    // The hop test from outside: started with the hop size in force (a set
    // of its own, refused while it runs), stopped by any client or by a key
    // at the console; while it runs, sets are answered busy as ever.
    virtual SetResult set_hop_MHz(double MHz) = 0;
    virtual double hop_MHz() = 0;
    virtual SetResult start_hop() = 0;
    // Busy when the hop test is the console's own (its key ends it).
    virtual SetResult stop_hop() = 0;
    virtual bool hop_running() = 0;
    // Sweeps and lists, one setup for all clients. A change of it while one
    // runs is busy, but for ending the passes of a continuous one (it ends
    // after the pass under way). start_sweep: refused when the boards cannot
    // make a point (nothing is sent), conflict when there is no point; the
    // passes run from the program's one wait once the replies are out, and
    // end at abort_sweep from any client or by a key at the console.
    virtual const SweepSetup& sweep_setup() = 0;
    virtual SetResult set_sweep_setup(const SweepSetup& setup) = 0;
    virtual SetResult start_sweep() = 0;
    virtual void abort_sweep() = 0;
    // A bus trigger (*TRG): the next point of a sweep that waits for one
    // (TRIG:SOUR BUS); conflict when none does.
    virtual SetResult trigger() = 0;
    // Whether a trigger given has not stepped its point yet (the client
    // that gave it waits for that before its next command).
    virtual bool trigger_pending() { return false; }
    virtual bool sweep_running() = 0;
    // A sweep started and not yet ended that will end by itself (a single
    // one): what *OPC? waits for.
    virtual bool sweep_pending() = 0;
    // Sweeps started so far.
    virtual uint64_t sweeps_started() = 0;
    // The port writes of the last re-tune, in order (for a drawing of its
    // frames).
    virtual std::vector<uint8_t> last_writes() = 0;
    // Whether a change event waits in the subscriber's queue.
    virtual bool change_waiting(int id) = 0;
    // newest: how many events the queue keeps (the newest ones).
    virtual int subscribe_changes(size_t newest) = 0;
    virtual void unsubscribe_changes(int id) = 0;
    virtual bool next_change(int id, std::string& event) = 0;
    // "maker,model,serial,firmware" for *IDN?.
    virtual std::string identity() = 0;
    // A line for the operator about a client (a refused connection), on
    // standard error with the program's name, the line being typed kept.
    virtual void note(const std::string& line) = 0;
};

// The four fields of an identity ("tirelk,TIRELK-U,0,0.1.0": maker, model,
// serial, firmware), those it lacks empty.
inline std::vector<std::string> identity_fields(const std::string& identity)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t i = 0; i <= identity.size(); ++i)
        if (i == identity.size() || identity[i] == ',') {
            f.push_back(identity.substr(start, i - start));
            start = i + 1;
        }
    f.resize(4);
    return f;
}

}  // namespace tirelk
