// The network's view of the synthesizer in a run: the console's own settings
// and re-tune through the console's remote way in, the one job a client may
// start, change events, and network sets noted at an interactive console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/note_throttle.h"
#include "console/change_feed.h"
#include "console/host.h"
#include "console/remote.h"
#include "console/sweep.h"
#include "net/controller.h"
#include "plan/synth.h"
#include "terminal/stdin_host.h"

namespace tirelk {

// At an interactive console a set is shown on standard error above the
// prompt, the line being typed drawn again after it.
class ConsoleController : public Controller {
public:
    ConsoleController(const std::string& program, Synth& s, Host& host, StdinHost& console);

    // What the boards make: a frequency the console set and they refused is
    // not reported.
    double freq_MHz() override { return s_.tuned_freq; }
    bool range_MHz(double& min, double& max) override;
    SetResult set_freq_MHz(double MHz) override;
    SetResult reset() override;
    SetResult set_setting(Setting which, double value) override;
    bool setting(Setting which, double& value) override;
    std::string snapshot() override;
    // Fields the run adds to the snapshot (" port=... board=...").
    void set_describe(std::function<std::string()> d) { describe_ = std::move(d); }

    SetResult set_hop_MHz(double MHz) override;
    double hop_MHz() override { return s_.set.hop; }
    SetResult start_hop() override;
    SetResult stop_hop() override;
    bool hop_running() override;

    const SweepSetup& sweep_setup() override { return setup_; }
    SetResult set_sweep_setup(const SweepSetup& setup) override;
    SetResult start_sweep() override;
    void abort_sweep() override;
    bool sweep_running() override;
    bool sweep_pending() override { return sweep_running() && !setup_.continuous; }
    uint64_t sweeps_started() override { return sweeps_started_; }

    // The job a client started (the hop test, a sweep or a list), run where
    // the program waits (not inside a re-tune or the console's own hop
    // test), until none waits. It ends when stopped, at a key when the
    // console is an interactive terminal (as the h command's), at a signal,
    // or when the port is lost; the hop test does not end at the end of
    // input from a pipe or a file, a sweep at its last pass.
    void run_requested_jobs();

    std::vector<uint8_t> last_writes() override { return last_writes_; }
    // Where the port's writes are kept as they are made.
    void set_tap(std::vector<uint8_t>* tap) { tap_ = tap; }
    bool change_waiting(int id) override { return feed_.waiting(id); }
    int subscribe_changes(size_t newest) override { return feed_.subscribe(newest); }
    void unsubscribe_changes(int id) override { feed_.unsubscribe(id); }
    bool next_change(int id, std::string& event) override;
    // After every re-tune, whoever asked for it: an event for the
    // subscribers (none built while there are none).
    void retuned();

    std::string identity() override;
    SetResult trigger() override;
    bool trigger_pending() override;
    SetResult save_setup(unsigned n) override;
    SetResult recall_setup(unsigned n) override;
    // Where setups are kept (--state-dir); empty for none.
    void set_state_dir(const std::string& dir) { state_dir_ = dir; }
    void note(const std::string& line) override;

    // Network sets noted at an interactive console (on unless told).
    void set_notes(bool on) { notes_on_ = on; }
    NoteThrottle& notes() { return notes_; }

private:
    // The console host for a job a client started.
    class JobHost : public Host {
    public:
        explicit JobHost(ConsoleController& c);
        LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override;
        bool key_poll() override;
        void delay_ms(uint16_t ms) override;
        void await_served(uint16_t ms) override;
        void steps_begin() override;
        void steps_end() override;
        void retune_begin(double MHz) override;
        void retune_end(int16_t fail) override;
        bool console_gone() override;

    private:
        ConsoleController& c_;
        bool keys_;  // a key at an interactive console ends it too
    };

    SweepSetup start_setup() const;
    // The port the link writes tells when it is lost.
    bool port_lost() const { return !s_.link.port.lost().empty(); }
    SetResult admit() const;
    bool begin_outside();
    SetResult end_outside(bool began, SetResult r, const std::string& what);

    std::string program_;
    Synth& s_;
    Host& host_;
    StdinHost& console_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> quiet_;  // where a remote setting's message goes
    ChangeFeed feed_;
    const char* by_ = "console";  // who asked for the re-tune under way
    std::function<std::string()> describe_;
    std::vector<uint8_t>* tap_ = nullptr;
    std::vector<uint8_t> last_writes_;  // of the last re-tune
    RemoteJobs jobs_;
    bool outside_ = false;     // between begin_outside and end_outside
    double tuned_before_ = 0;  // what the boards made before it
    SweepSetup setup_;
    std::vector<SweepPoint> points_;  // of the sweep started
    uint64_t sweeps_started_ = 0;
    NoteThrottle notes_;
    bool notes_on_ = true;
    std::string state_dir_;
    // Bus triggers a triggered sweep has not taken yet.
    uint64_t triggers_ = 0;
    // The next point's trigger: served by the program's wait until one
    // comes, false when the sweep is stopped meanwhile.
    bool await_trigger(Host& loop_host);
    // The range costs some dozens of plans, and every get may ask for it: it
    // is kept until a setting it hangs on changes.
    struct RangeKept {
        bool valid = false, any = false;
        double fref = 0, xref = 0, offset = 0;
        int32_t R = 0;
        double min = 0, max = 0;
    } range_;
};

}  // namespace tirelk
