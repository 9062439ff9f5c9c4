// The console controller: every request from outside passes admit (the
// port's loss, the one busy rule), runs as the console's own line would, and
// is bracketed for the interactive console's output.
#include "app/console_controller.h"
#include "app/setup_store.h"

#include <cstdio>

#include "console/console.h"
#include "console/setting_rows.h"
#include "process/output.h"

namespace tirelk {

// A sweep waiting for a bus trigger looks for a key this often.
constexpr uint16_t trigger_key_ms = 50;

namespace {

std::string fixed(double MHz)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", MHz);
    return buf;
}

// Where a remote setting's console message goes: nowhere.
std::FILE* open_discard()
{
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, size_t n) { return static_cast<ssize_t>(n); };
    return fopencookie(nullptr, "w", io);
}

}  // namespace

ConsoleController::ConsoleController(const std::string& program, Synth& s, Host& host, StdinHost& console)
    : program_(program), s_(s), host_(host), console_(console), quiet_(open_discard(), std::fclose),
      setup_(start_setup()), notes_(program, console)
{
}

bool ConsoleController::range_MHz(double& min, double& max)
{
    const Settings& st = s_.set;
    if (!range_.valid || st.PLL_fref != range_.fref || st.DDS_xref != range_.xref || st.offset != range_.offset ||
        st.PLL_R != range_.R) {
        range_ = RangeKept{true, false, st.PLL_fref, st.DDS_xref, st.offset, st.PLL_R, 0, 0};
        range_.any = remote_range(s_, range_.min, range_.max);
    }
    min = range_.min;
    max = range_.max;
    return range_.any;
}

SetResult ConsoleController::set_freq_MHz(double MHz)
{
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    // Nothing is shown for a request that will not be carried out: the
    // console is made ready once the request is found good.
    bool began = false;
    const SetResult r = remote_set_freq(s_, host_, MHz, [&] { began = begin_outside(); });
    return end_outside(began, r, "set " + fixed(MHz) + "MHz");
}

SetResult ConsoleController::reset()
{
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    bool began = false;
    const SetResult r = remote_reset(s_, host_, [&] { began = begin_outside(); });
    if (r == SetResult::done)
        setup_ = start_setup();
    return end_outside(began, r, "reset to the start-up settings");
}

SetResult ConsoleController::set_setting(Setting which, double value)
{
    const SettingRow& row = setting_row(which);
    if (row.charge_pump && !s_.variant.has_charge_pump)
        return SetResult::unavailable;
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    bool began = false;
    const SetResult r = remote_setting(s_, host_, which, value, quiet_.get(), [&] { began = begin_outside(); });
    return end_outside(began, r, setting_note(row, value));
}

bool ConsoleController::setting(Setting which, double& value) { return remote_setting_value(s_, which, value); }

std::string ConsoleController::snapshot() { return remote_snapshot(s_) + (describe_ ? describe_() : std::string()); }

SetResult ConsoleController::set_hop_MHz(double MHz)
{
    if (jobs_.busy(s_))
        return SetResult::busy;
    s_.set.hop = MHz;  // as h<MHz> keeps it; nothing is sent
    return SetResult::done;
}

SetResult ConsoleController::start_hop()
{
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    // Run from the program's one wait once the replies are out (never
    // inside a client's line): run_requested_jobs.
    return jobs_.start(s_, Job::hop);
}

SetResult ConsoleController::stop_hop() { return jobs_.stop(s_, Job::hop); }

bool ConsoleController::hop_running() { return s_.in_hop_test || jobs_.job() == Job::hop; }

SetResult ConsoleController::set_sweep_setup(const SweepSetup& setup)
{
    if (sweep_running()) {
        // Only the end of a continuous sweep's passes: the pass under way is
        // the last.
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

SetResult ConsoleController::start_sweep()
{
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    std::vector<SweepPoint> points = sweep_points(setup_);
    if (points.empty())
        return SetResult::conflict;
    // Every point is checked before anything is sent: settings cannot change
    // while it runs, so a point refused now would be refused then, and a
    // sweep with a hole in it measures nothing.
    for (const SweepPoint& p : points)
        if (remote_check(s_, p.MHz) != SetResult::done)
            return SetResult::refused;
    points_ = std::move(points);
    triggers_ = 0;  // a *TRG right behind the INIT counts
    jobs_.start(s_, Job::sweep);
    ++sweeps_started_;
    return SetResult::done;
}

bool ConsoleController::await_trigger(Host& loop_host)
{
    // The clients are served meanwhile, a *TRG among them; a key at the
    // console is seen within trigger_key_ms.
    while (triggers_ == 0 && !loop_host.key_poll())
        loop_host.await_served(trigger_key_ms);
    if (triggers_ == 0)
        return false;
    --triggers_;
    return true;
}

bool ConsoleController::trigger_pending() { return triggers_ > 0 && sweep_running(); }

SetResult ConsoleController::trigger()
{
    // Taken while a triggered sweep runs, including between its points;
    // ignored otherwise, as an instrument ignores a trigger it is not armed
    // for.
    if (!sweep_running() || !setup_.bus_trigger)
        return SetResult::conflict;
    ++triggers_;
    return SetResult::done;
}

void ConsoleController::abort_sweep()
{
    // A continuous sweep too: nothing re-arms it.
    setup_.continuous = false;
    jobs_.stop(s_, Job::sweep);
}

bool ConsoleController::sweep_running() { return s_.in_sweep || jobs_.job() == Job::sweep; }

void ConsoleController::run_requested_jobs()
{
    // Not from inside a write that waits for room either: the job's messages
    // and notes would go into its middle.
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
            // The passes: set when started, but for a continuous sweep told
            // to end meanwhile.
            const uint32_t passes = sweep_passes(setup_);
            std::function<bool()> triggered;
            if (setup_.bus_trigger)
                triggered = [&] { return await_trigger(loop_host); };
            const SweepEnd end = sweep_loop(
                s_, loop_host, points_, [&](uint32_t done) { return setup_.continuous || done < passes; }, triggered);
            what = end == SweepEnd::stopped ? "sweep stopped" : "sweep ended";
        }
        jobs_.ended();
        end_outside(began, SetResult::done, what);
    }
}

bool ConsoleController::next_change(int id, std::string& event)
{
    ChangeEvent e;
    uint64_t lost = 0;
    if (!feed_.next(id, e, lost))
        return false;
    event = (lost ? "lost=" + std::to_string(lost) + " " : std::string()) + std::to_string(e.seq) + " " + *e.what;
    return true;
}

void ConsoleController::retuned()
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

std::string ConsoleController::identity()
{
    return std::string("tirelk,TIRELK-") + s_.variant.name + ",0," TIRELK_VERSION;
}

SetResult ConsoleController::save_setup(unsigned n)
{
    if (state_dir_.empty() || n >= setup_count)
        return SetResult::unavailable;
    std::string error;
    if (!store_setup(state_dir_, n, remote_setup_lines(s_), error)) {
        note("cannot save setup " + std::to_string(n) + ": " + error);
        return SetResult::unavailable;
    }
    return SetResult::done;
}

SetResult ConsoleController::recall_setup(unsigned n)
{
    if (const SetResult r = admit(); r != SetResult::done)
        return r;
    std::vector<std::string> lines;
    if (state_dir_.empty() || n >= setup_count)
        return SetResult::unavailable;
    if (!load_setup(state_dir_, n, lines))
        return SetResult::refused;
    bool began = false;
    const SetResult r = remote_recall(s_, host_, lines, quiet_.get(), [&] { began = begin_outside(); });
    return end_outside(began, r, "recalled setup " + std::to_string(n));
}

void ConsoleController::note(const std::string& line)
{
    const bool interactive = console_.interactive();
    if (interactive)
        console_.outside_output_begin();
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
    if (interactive)
        console_.outside_output_end("*>");
}

ConsoleController::JobHost::JobHost(ConsoleController& c) : c_(c), keys_(c.console_.interactive()) {}

LineStatus ConsoleController::JobHost::read_line(const char* prompt, char (&s)[line_max + 1])
{
    return c_.host_.read_line(prompt, s);
}

bool ConsoleController::JobHost::key_poll() { return c_.jobs_.stopping() || (keys_ && c_.host_.key_poll()); }

void ConsoleController::JobHost::delay_ms(uint16_t ms) { c_.host_.delay_ms(ms); }

void ConsoleController::JobHost::await_served(uint16_t ms) { c_.host_.await_served(ms); }

void ConsoleController::JobHost::steps_begin()
{
    if (keys_)
        c_.host_.steps_begin();
}

void ConsoleController::JobHost::steps_end()
{
    if (keys_) {
        c_.host_.steps_end();
        c_.console_.forget_keys();
    }
}

void ConsoleController::JobHost::retune_begin(double MHz) { c_.host_.retune_begin(MHz); }

void ConsoleController::JobHost::retune_end(int16_t fail) { c_.host_.retune_end(fail); }

bool ConsoleController::JobHost::console_gone() { return c_.port_lost() || (keys_ && c_.host_.console_gone()); }

// A sweep from the start-up frequency to itself until told otherwise.
SweepSetup ConsoleController::start_setup() const
{
    SweepSetup setup;
    setup.start_MHz = setup.stop_MHz = start_settings(s_.variant).freq;
    return setup;
}

// Whether a request from outside may run now: every set and job passes here
// first.
SetResult ConsoleController::admit() const
{
    if (port_lost())
        return SetResult::lost;
    return jobs_.busy(s_) ? SetResult::busy : SetResult::done;
}

// At an interactive console the line being typed is cleared around the
// re-tune (a --board line may come from it) and drawn again after, with the
// note of what was done. Every re-tune in between is the network's: a set's,
// or each step of a job a client started.
bool ConsoleController::begin_outside()
{
    by_ = "network";
    outside_ = true;
    tuned_before_ = s_.tuned_freq;
    const bool interactive = console_.interactive();
    if (interactive)
        console_.outside_output_begin();
    return interactive;
}

SetResult ConsoleController::end_outside(bool began, SetResult r, const std::string& what)
{
    // Only what began: a request refused before anything was done leaves the
    // job under way its own.
    if (!outside_)
        return r;
    by_ = "console";
    outside_ = false;
    // The port went while the re-tune ran: nothing reached the boards (the
    // run ends once the reply is out), which keep what they last took.
    if (port_lost()) {
        s_.tuned_freq = tuned_before_;
        if (r == SetResult::done)
            r = SetResult::lost;
    }
    if (began) {
        if (notes_on_ && r == SetResult::done)
            notes_.note(what);
        console_.outside_output_end("*>");
    }
    return r;
}

}  // namespace tirelk
