// The network's way into the console: its sets, each the console line's own
// effect and re-tune with no message, the state it reads, and the one owner
// of what a client may start on the boards (the hop test, a sweep or a list:
// one job at a time) with the one rule for whether a request may run now.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/host.h"
#include "console/set_result.h"
#include "plan/synth.h"

namespace tirelk {

// A frequency set from outside the console (the network): the f command and
// the re-tune that follows it, without the message. Nothing changes when the
// hop test runs or the boards cannot make MHz + offset.
// The set points (before the offset) the network may ask for: from the
// lowest to the highest the current R, crystal and offset accept, both ends
// checked against the plan itself. False when there is none to give (a
// crystal of 0, or settings so far out that no end can be found).
bool remote_range(const Synth& s, double& min_MHz, double& max_MHz);
// Whether the boards can make MHz + offset with the settings in force (done)
// or not (refused).
SetResult remote_check(const Synth& s, double MHz);
// The caller has found the request may run (RemoteJobs::busy) and good
// (remote_check). before_retune runs just before its re-tune.
SetResult remote_set_freq(Synth& s, Host& host, double MHz, const std::function<void()>& before_retune = {});
// A setting from outside: the console line that stands for it ("o-0.5",
// "r50", "c48", "x10.7", "i50") with exactly that line's effect (the same
// settings, the same PLL reload, the same re-tune and port traffic), its
// message written to quiet instead of the console. Checked first: when the
// boards cannot make the result nothing changes (refused). The caller has
// found that the board has the setting (SettingRow::charge_pump) and that it
// may run (RemoteJobs::busy).
SetResult remote_setting(Synth& s, Host& host, Setting which, double value, std::FILE* quiet,
                         const std::function<void()>& before_retune = {});
// A setting's value now; false for a setting the board does not have.
bool remote_setting_value(const Synth& s, Setting which, double& value);
// The state as key=value fields, space-separated: freq offset R C crystal
// (pump on U), then the last re-tune (request, refused or N, DDS word, the
// output the boards make and its distance from the request, reloaded), hop.
std::string remote_snapshot(const Synth& s);
// Back to the start-up settings, then a re-tune with the PLL reloaded (the
// caller has found that it may run).
SetResult remote_reset(Synth& s, Host& host, const std::function<void()>& before_retune = {});
// The console lines that make the current setup from any other: each
// setting's line (the charge pump's on a board with one), then the set
// point's: "x10.7", "r107", "c48", "i70", "o0", "f650".
std::vector<std::string> remote_setup_lines(const Synth& s);
// Saved setup lines run as the console runs its lines, each with its re-tune
// (the same port traffic), their messages written to quiet. Refused, with
// nothing run, when one is not a setup line (a file edited by hand: no other
// console command may come in this way). The caller has found it may run.
SetResult remote_recall(Synth& s, Host& host, const std::vector<std::string>& lines, std::FILE* quiet,
                        const std::function<void()>& before_retune = {});

// What a client may start on the boards, one at a time.
enum class Job { none, hop, sweep };

// The one owner of what the network may run: the one rule for whether a
// request may run now, and the one job a client started. A job holds the
// boards, for every other request, from the moment it is answered (in the
// same message, page segment or turn of the program's wait as well) until it
// ends, whatever the order of the requests.
class RemoteJobs {
public:
    // Busy: the console's own hop test or re-tune has the boards, output
    // holds sets (a re-tune's warning or a recording waits for room in the
    // middle of its write), or a job is asked for or running.
    bool busy(const Synth& s) const;
    // Takes the job (to run at the program's next wait), or busy.
    SetResult start(const Synth& s, Job job);
    // Ends a job of that kind at its next step (done; done as well when none
    // runs). The console's own hop test is the console's to end: busy.
    SetResult stop(const Synth& s, Job job);
    // The job asked for or running, none when the boards are free of one.
    Job job() const { return job_; }
    bool stopping() const { return stop_; }
    // The job to run now (none when none waits or it runs already); from
    // here it runs until ended.
    Job take();
    void ended();

private:
    Job job_ = Job::none;
    bool running_ = false;
    bool stop_ = false;
};

}  // namespace tirelk
