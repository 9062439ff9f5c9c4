// The network's view of the synthesizer in a run: the console's own settings
// and re-tune, with network sets noted at an interactive console (at most one
// note a second, the rest folded into it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/change_feed.h"
#include "console/console.h"
#include "console/remote.h"
#include "console/setting_rows.h"
#include "console/sweep.h"
#include "net/controller.h"
#include "plan/synth.h"
#include "process/clock.h"
#include "process/output.h"
#include "process/waiter.h"
#include "terminal/stdin_host.h"

namespace tirelk {

// The network's view of the synthesizer: the console's own settings and
// re-tune. At an interactive console a set is shown on standard error above
// the prompt, the line being typed drawn again after it.
class ConsoleController : public Controller {
public:
    ConsoleController(const std::string& program, Synth& s, Host& host, StdinHost& console)
        : program_(program), s_(s), host_(host), console_(console), setup_(start_setup())
    {
    }

    // What the boards make: a frequency the console set and they refused is
    // not reported.
    double freq_MHz() override { return s_.tuned_freq; }

    bool range_MHz(double& min, double& max) override { return remote_range(s_, min, max); }

    SetResult set_freq_MHz(double MHz) override
    {
        if (const SetResult r = admit(); r != SetResult::done)
            return r;
        // Nothing is shown for a request that will not be carried out: the
        // console is made ready once the request is found good.
        bool began = false;
        const SetResult r = remote_set_freq(s_, host_, MHz, [&] { began = begin_outside(); });
        return end_outside(began, r, "set " + fixed(MHz) + "MHz");
    }

    SetResult reset() override
    {
        if (const SetResult r = admit(); r != SetResult::done)
            return r;
        bool began = false;
        const SetResult r = remote_reset(s_, host_, [&] { began = begin_outside(); });
        if (r == SetResult::done)
            setup_ = start_setup();
        return end_outside(began, r, "reset to the start-up settings");
    }

    SetResult set_setting(Setting which, double value) override
    {
        if (setting_row(which).charge_pump && !s_.variant.has_charge_pump)
            return SetResult::unavailable;
        if (const SetResult r = admit(); r != SetResult::done)
            return r;
        bool began = false;
        const SetResult r =
            remote_setting(s_, host_, which, value, quiet_.get(), [&] { began = begin_outside(); });
        return end_outside(began, r, setting_note(setting_row(which), value));
    }

    bool setting(Setting which, double& value) override { return remote_setting_value(s_, which, value); }

    std::string snapshot() override { return remote_snapshot(s_) + (describe_ ? describe_() : std::string()); }
    // Fields the run adds to the snapshot (" port=... board=...").
    void set_describe(std::function<std::string()> d) { describe_ = std::move(d); }

    SetResult set_hop_MHz(double MHz) override
    {
        if (jobs_.busy(s_))
            return SetResult::busy;
        s_.set.hop = MHz;  // as h<MHz> keeps it; nothing is sent
        return SetResult::done;
    }
    double hop_MHz() override { return s_.set.hop; }
    SetResult start_hop() override
    {
        if (const SetResult r = admit(); r != SetResult::done)
            return r;
        // Run from the program's one wait once the replies are out (never
        // inside a client's line): run_requested_jobs.
        return jobs_.start(s_, Job::hop);
    }
    SetResult stop_hop() override { return jobs_.stop(s_, Job::hop); }
    bool hop_running() override { return s_.in_hop_test || jobs_.job() == Job::hop; }

    const SweepSetup& sweep_setup() override { return setup_; }
    SetResult set_sweep_setup(const SweepSetup& setup) override
    {
        if (sweep_running()) {
            // Only the end of a continuous sweep's passes: the pass under
            // way is the last.
            SweepSetup ended = setup_;
            ended.continuous = false;
            if (!setup_.continuous || setup.continuous || setup != ended)
                return SetResult::busy;
            setup_.continuous = false;
            return SetResult::done;
        }
        if (jobs_.busy(s_))
            return SetResult::busy;
        setup_ = setup;
        // Continuous sweeping starts as soon as there is something to sweep.
        if (setup_.continuous && setup_.mode != SweepMode::fixed)
            return start_sweep();
        return SetResult::done;
    }
    SetResult start_sweep() override
    {
        if (const SetResult r = admit(); r != SetResult::done)
            return r;
        std::vector<SweepPoint> points = sweep_points(setup_);
        if (points.empty())
            return SetResult::conflict;
        // Every point is checked before anything is sent: settings cannot
        // change while it runs, so a point refused now would be refused
        // then, and a sweep with a hole in it measures nothing.
        for (const SweepPoint& p : points)
            if (remote_check(s_, p.MHz) != SetResult::done)
                return SetResult::refused;
        points_ = std::move(points);
        jobs_.start(s_, Job::sweep);
        ++sweeps_started_;
        return SetResult::done;
    }
    void abort_sweep() override
    {
        // A continuous sweep too: nothing re-arms it.
        setup_.continuous = false;
        jobs_.stop(s_, Job::sweep);
    }
    bool sweep_running() override { return s_.in_sweep || jobs_.job() == Job::sweep; }
    bool sweep_pending() override { return sweep_running() && !setup_.continuous; }
    uint64_t sweeps_started() override { return sweeps_started_; }

    // The job a client started (the hop test, a sweep or a list), run where
    // the program waits (not inside a re-tune or the console's own hop
    // test), until none waits. It ends when stopped, at a key when the
    // console is an interactive terminal (as the h command's), at a signal,
    // or when the port is lost; the hop test does not end at the end of
    // input from a pipe or a file, a sweep at its last pass.
    void run_requested_jobs()
    {
        // Not from inside a write that waits for room either: the job's
        // messages and notes would go into its middle.
        if (s_.in_retune || s_.in_hop_test || s_.in_sweep || output_waiting())
            return;
        for (Job job; (job = jobs_.take()) != Job::none;) {
            JobHost loop_host(*this);
            const bool began = begin_outside();
            std::string what;
            if (job == Job::hop) {
                hop_loop(s_, loop_host);
                what = "hop test ended";
            } else {
                // The passes: set when started, but for a continuous sweep
                // told to end meanwhile.
                const uint32_t passes = sweep_passes(setup_);
                const SweepEnd end = sweep_loop(s_, loop_host, points_,
                                                [&](uint32_t done) { return setup_.continuous || done < passes; });
                what = end == SweepEnd::stopped ? "sweep stopped" : "sweep ended";
            }
            jobs_.ended();
            end_outside(began, SetResult::done, what);
        }
    }

    std::vector<uint8_t> last_writes() override { return last_writes_; }
    bool change_waiting(int id) override { return feed_.waiting(id); }
    // Where the port's writes are kept as they are made.
    void set_tap(std::vector<uint8_t>* tap) { tap_ = tap; }
    int subscribe_changes(size_t newest) override { return feed_.subscribe(newest); }
    void unsubscribe_changes(int id) override { feed_.unsubscribe(id); }
    bool next_change(int id, std::string& event) override
    {
        ChangeEvent e;
        uint64_t lost = 0;
        if (!feed_.next(id, e, lost))
            return false;
        event = (lost ? "lost=" + std::to_string(lost) + " " : std::string()) + std::to_string(e.seq) + " " + *e.what;
        return true;
    }

    // After every re-tune, whoever asked for it: an event for the
    // subscribers (none built while there are none).
    void retuned()
    {
        if (tap_) {
            last_writes_.swap(*tap_);
            tap_->clear();
        }
        if (feed_.any())
            feed_.publish(std::string("by=") + by_ + " " + snapshot());
        else
            feed_.count();
    }

    std::string identity() override { return std::string("tirelk,TIRELK-") + s_.variant.name + ",0," TIRELK_VERSION; }

private:
    // The console host for a hop test a client started.
    class JobHost : public Host {
    public:
        explicit JobHost(ConsoleController& c) : c_(c), keys_(c.console_.interactive()) {}
        LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override
        {
            return c_.host_.read_line(prompt, s);
        }
        bool key_poll() override { return c_.jobs_.stopping() || (keys_ && c_.host_.key_poll()); }
        void delay_ms(uint16_t ms) override { c_.host_.delay_ms(ms); }
        void steps_begin() override
        {
            if (keys_)
                c_.host_.steps_begin();
        }
        void steps_end() override
        {
            if (keys_) {
                c_.host_.steps_end();
                c_.console_.forget_keys();
            }
        }
        void retune_begin(double MHz) override { c_.host_.retune_begin(MHz); }
        void retune_end(int16_t fail) override { c_.host_.retune_end(fail); }
        bool console_gone() override { return c_.port_lost() || (keys_ && c_.host_.console_gone()); }

    private:
        ConsoleController& c_;
        bool keys_;  // a key at an interactive console ends it too
    };

    // A sweep from the start-up frequency to itself until told otherwise.
    SweepSetup start_setup() const
    {
        SweepSetup setup;
        setup.start_MHz = setup.stop_MHz = start_settings(s_.variant).freq;
        return setup;
    }

    static std::string fixed(double MHz)
    {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%f", MHz);
        return buf;
    }

    // Where a remote setting's console message goes: nowhere.
    static std::FILE* open_discard()
    {
        cookie_io_functions_t io{};
        io.write = [](void*, const char*, size_t n) { return static_cast<ssize_t>(n); };
        return fopencookie(nullptr, "w", io);
    }

    // The port the link writes tells when it is lost.
    bool port_lost() const { return !s_.link.port.lost().empty(); }

    // Whether a request from outside may run now: every set and job passes
    // here first.
    SetResult admit() const
    {
        if (port_lost())
            return SetResult::lost;
        return jobs_.busy(s_) ? SetResult::busy : SetResult::done;
    }

    // At an interactive console the line being typed is cleared around the
    // re-tune (a --board line may come from it) and drawn again after, with
    // the note of what was done. Every re-tune in between is the network's:
    // a set's, or each step of a job a client started.
    bool begin_outside()
    {
        by_ = "network";
        outside_ = true;
        tuned_before_ = s_.tuned_freq;
        const bool interactive = console_.interactive();
        if (interactive)
            console_.outside_output_begin();
        return interactive;
    }
    SetResult end_outside(bool began, SetResult r, const std::string& what)
    {
        // Only what began: a request refused before anything was done
        // leaves the job under way its own.
        if (!outside_)
            return r;
        by_ = "console";
        outside_ = false;
        // The port went while the re-tune ran: nothing reached the boards
        // (the run ends once the reply is out), which keep what they last
        // took.
        if (port_lost()) {
            s_.tuned_freq = tuned_before_;
            if (r == SetResult::done)
                r = SetResult::lost;
        }
        if (began) {
            if (notes_ && r == SetResult::done)
                note(what);
            console_.outside_output_end("*>");
        }
        return r;
    }

    // One note a second at most: a client that sets every few milliseconds
    // (Doppler tracking) would otherwise scroll the console's own work away.
    // Notes that come sooner wait; the last of them is shown when the second
    // is up, with how many it stands for.
    void note(const std::string& what)
    {
        pending_ = what;
        ++pending_count_;
        if (monotonic_ns() >= next_note_ns_)
            print_pending();
    }

    void print_pending()
    {
        if (pending_count_ == 1)
            std::fprintf(stderr, "%s: network %s\n", program_.c_str(), pending_.c_str());
        else
            std::fprintf(stderr, "%s: network %s (last of %d)\n", program_.c_str(), pending_.c_str(), pending_count_);
        pending_count_ = 0;
        next_note_ns_ = monotonic_ns() + note_interval_ns;
    }

public:
    // A note that waited for its second.
    void show_pending()
    {
        if (pending_count_ == 0)
            return;
        console_.outside_output_begin();
        print_pending();
        console_.outside_output_end("*>");
    }
    // ns until a waiting note is due, -1 for none.
    int64_t note_due_ns() const
    {
        if (pending_count_ == 0)
            return -1;
        const int64_t left = next_note_ns_ - monotonic_ns();
        return left > 0 ? left : 0;
    }
    void set_notes(bool on) { notes_ = on; }

private:
    static constexpr int64_t note_interval_ns = 1000000000;


    std::string program_;
    Synth& s_;
    Host& host_;
    StdinHost& console_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> quiet_{open_discard(), std::fclose};
    ChangeFeed feed_;
    const char* by_ = "console";  // who asked for the re-tune under way
    std::function<std::string()> describe_;
    std::vector<uint8_t>* tap_ = nullptr;
    std::vector<uint8_t> last_writes_;  // of the last re-tune
    RemoteJobs jobs_;
    bool outside_ = false;        // between begin_outside and end_outside
    double tuned_before_ = 0;     // what the boards made before it
    SweepSetup setup_;
    std::vector<SweepPoint> points_;  // of the sweep started
    uint64_t sweeps_started_ = 0;
    bool notes_ = true;
    std::string pending_;     // the latest note not shown yet
    int pending_count_ = 0;   // sets it stands for
    int64_t next_note_ns_ = 0;
};

// Shows the controller's waiting note when its second is up.
class NoteTimer : public WaitSource {
public:
    explicit NoteTimer(ConsoleController& c) : c_(c) {}
    bool active() const override { return false; }  // keeps no service alive on its own
    void add_pollfds(std::vector<pollfd>&) const override {}
    int64_t timeout_ns() const override { return c_.note_due_ns(); }
    void serve(const pollfd*, size_t, int64_t) override
    {
        if (c_.note_due_ns() == 0)
            c_.show_pending();
    }

private:
    ConsoleController& c_;
};

}  // namespace tirelk
