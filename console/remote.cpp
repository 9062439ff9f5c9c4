// The network's sets, state and jobs.
#include "console/remote.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/setting_rows.h"
#include "plan/plan.h"
#include "process/output.h"

namespace tirelk {

namespace {

bool accepted(const Synth& s, double set_point) { return plan_tuning(s, set_point + s.set.offset).has_value(); }

// From a first guess of an end of the range, the last set point that is
// accepted going away from the inside (toward), within a few steps of the
// double grid; false when none is found near the guess.
bool settle_end(const Synth& s, double& end, double toward)
{
    constexpr int steps = 16;
    const double inside = -toward;
    for (int i = 0; i < steps && !accepted(s, end); ++i)
        end = std::nextafter(end, inside);
    if (!std::isfinite(end) || !accepted(s, end))
        return false;
    for (int i = 0; i < steps; ++i) {
        const double next = std::nextafter(end, toward);
        if (!std::isfinite(next) || !accepted(s, next))
            return true;
        end = next;
    }
    return true;
}

}  // namespace

bool remote_range(const Synth& s, double& min_MHz, double& max_MHz)
{
    const double fref = s.set.PLL_fref;
    if (!std::isfinite(fref) || fref == 0)
        return false;
    // N = MHz / fref + 0.5, truncated: the lowest N is reached half a step
    // below its grid point, the highest holds until half a step above.
    const double a = (s.variant.N_min - 0.5) * fref - s.set.offset;
    const double b = (s.variant.N_max + 0.5) * fref - s.set.offset;
    double lo = std::fmin(a, b), hi = std::fmax(a, b);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return false;
    if (!settle_end(s, lo, -HUGE_VAL) || !settle_end(s, hi, HUGE_VAL) || lo > hi)
        return false;
    min_MHz = lo;
    max_MHz = hi;
    return true;
}

SetResult remote_check(const Synth& s, double MHz)
{
    return plan_tuning(s, MHz + s.set.offset) ? SetResult::done : SetResult::refused;
}

SetResult remote_set_freq(Synth& s, Host& host, double MHz, const std::function<void()>& before_retune)
{
    // Planned once, first, so that a refused request changes no setting and
    // prints no warning on the console; the re-tune follows that plan.
    const auto plan = plan_tuning(s, MHz + s.set.offset);
    if (!plan)
        return SetResult::refused;
    if (before_retune)
        before_retune();
    s.set.freq = MHz;
    retune(s, host, s.set.freq + s.set.offset, plan);
    return SetResult::done;
}

SetResult remote_setting(Synth& s, Host& host, Setting which, double value, std::FILE* quiet,
                         const std::function<void()>& before_retune)
{
    const std::string line = setting_line(setting_row(which), value);
    // The line on a copy first: a result the boards cannot make changes
    // nothing, and nothing is printed.
    Synth trial = s;
    trial.out = quiet;
    get_command(trial, host, line.c_str());
    // The copy's settings are what the line makes of the real ones: its plan
    // is the re-tune's.
    const auto plan = plan_tuning(trial, trial.set.freq + trial.set.offset);
    if (!plan)
        return SetResult::refused;
    if (before_retune)
        before_retune();
    std::FILE* const console = s.out;
    s.out = quiet;
    get_command(s, host, line.c_str());
    s.out = console;
    retune(s, host, s.set.freq + s.set.offset, plan);
    return SetResult::done;
}

bool remote_setting_value(const Synth& s, Setting which, double& value)
{
    const SettingRow& row = setting_row(which);
    if (row.charge_pump && !s.variant.has_charge_pump)
        return false;
    value = row.value(s.set);
    return true;
}

std::string remote_snapshot(const Synth& s)
{
    const Settings& st = s.set;
    char buf[1600];
    std::snprintf(buf, sizeof buf, "freq=%.17g offset=%.17g R=%ld C=0x%02lx crystal=%.17g", s.tuned_freq, st.offset,
                  static_cast<long>(st.PLL_R), static_cast<unsigned long>(static_cast<uint32_t>(st.PLL_C)), st.PLL_xtal);
    std::string out = buf;
    if (double pump = 0; remote_setting_value(s, Setting::pump, pump)) {
        std::snprintf(buf, sizeof buf, " pump=%.0f", pump);
        out += buf;
    }
    const Synth::LastRetune& l = s.last;
    if (!l.any) {
        out += " retune=none";
    } else if (l.refused) {
        // The reason: the request is outside what the boards make with the
        // settings in force.
        const TuningRange range = tuning_range(s);
        std::snprintf(buf, sizeof buf, " request=%.17g retune=refused", l.request_MHz);
        out += buf;
        if (range.empty) {
            out += " accepted=none";
        } else {
            std::snprintf(buf, sizeof buf, " accepted=%.17g..%.17g", range.min_MHz, range.max_MHz);
            out += buf;
        }
    } else {
        // What the boards make of the word: N times the DDS output over R.
        const double dds = static_cast<double>(static_cast<uint32_t>(l.word)) * st.DDS_xref / 4294967296.0;
        const double output = static_cast<double>(l.N) * dds / st.PLL_R;
        std::snprintf(buf, sizeof buf, " request=%.17g N=%ld word=0x%08lx output=%.17g error=%.17g reloaded=%d",
                      l.request_MHz, static_cast<long>(l.N), static_cast<unsigned long>(static_cast<uint32_t>(l.word)),
                      output, output - l.request_MHz, l.reloaded ? 1 : 0);
        out += buf;
    }
    out += s.in_hop_test ? " hop=1" : " hop=0";
    out += s.in_sweep ? " sweep=1" : " sweep=0";
    return out;
}

SetResult remote_reset(Synth& s, Host& host, const std::function<void()>& before_retune)
{
    if (before_retune)
        before_retune();
    s.set = start_settings(s.variant);  // oldPLL_N 0 as at start: the PLL is reloaded
    retune(s, host, s.set.freq + s.set.offset);
    return SetResult::done;
}

std::vector<std::string> remote_setup_lines(const Synth& s)
{
    // The crystal and R first: the frequency and offset are taken at the
    // settings they were saved with.
    static constexpr Setting order[] = {Setting::crystal, Setting::R, Setting::C, Setting::pump, Setting::offset};
    std::vector<std::string> lines;
    for (const Setting which : order)
        if (double v = 0; remote_setting_value(s, which, v))
            lines.push_back(setting_line(setting_row(which), v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "f%.17g", s.set.freq);  // read back to the same double
    lines.push_back(buf);
    return lines;
}

namespace {

// A setup line: a setting's letter (or f) and one number as its line writes it.
bool setup_line(const Synth& s, const std::string& line)
{
    if (line.size() < 2 || line.size() > 40)
        return false;
    SettingKind kind = SettingKind::MHz;
    bool known = line[0] == 'f';
    for (const SettingRow& row : setting_rows())
        if (line[0] == row.letter && (!row.charge_pump || s.variant.has_charge_pump)) {
            known = true;
            kind = row.kind;
        }
    if (!known)
        return false;
    const char* text = line.c_str() + 1;
    char* end = nullptr;
    if (kind == SettingKind::hex)
        std::strtoul(text, &end, 16);
    else
        std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

SetResult remote_recall(Synth& s, Host& host, const std::vector<std::string>& lines, std::FILE* quiet,
                        const std::function<void()>& before_retune)
{
    if (lines.empty())
        return SetResult::refused;
    for (const std::string& line : lines)
        if (!setup_line(s, line))
            return SetResult::refused;
    if (before_retune)
        before_retune();
    std::FILE* const console = s.out;
    s.out = quiet;
    for (const std::string& line : lines) {
        get_command(s, host, line.c_str());
        retune(s, host, s.set.freq + s.set.offset);
    }
    s.out = console;
    return SetResult::done;
}

bool RemoteJobs::busy(const Synth& s) const
{
    return job_ != Job::none || s.in_hop_test || s.in_sweep || s.in_retune || output_holds_sets();
}

SetResult RemoteJobs::start(const Synth& s, Job job)
{
    if (busy(s))
        return SetResult::busy;
    job_ = job;
    running_ = false;
    stop_ = false;
    return SetResult::done;
}

SetResult RemoteJobs::stop(const Synth& s, Job job)
{
    if (job_ == job) {
        stop_ = true;
        return SetResult::done;
    }
    // The h command's own test: only a key at the console ends it.
    if (job == Job::hop && s.in_hop_test)
        return SetResult::busy;
    return SetResult::done;
}

Job RemoteJobs::take()
{
    if (job_ == Job::none || running_)
        return Job::none;
    running_ = true;
    return job_;
}

void RemoteJobs::ended()
{
    job_ = Job::none;
    running_ = false;
    stop_ = false;
}

}  // namespace tirelk
