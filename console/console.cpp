// Start-up, command loop and the command interpreter.
#include "console/console.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "console/scan.h"
#include "plan/plan.h"
#include "process/output.h"

namespace tirelk {

namespace {

void force_PLL_reload(Settings& st) { st.oldPLL_N = 0; }

// Charge-pump field of the C byte (bits 3..1): the first row whose limit the
// typed percentage does not exceed picks the current.
struct PumpStep {
    int16_t at_most;
    int16_t current;
    int32_t field;
};
constexpr PumpStep pump_steps[] = {
    {35, 25, 0x02}, {60, 50, 0x06}, {72, 70, 0x00}, {78, 75, 0x0A},
    {84, 80, 0x04}, {94, 90, 0x08}, {INT16_MAX, 100, 0x0C},
};

void charge_pump(Synth& s, const char* arg)
{
    int16_t PD_current;
    if (!scan_d(arg, PD_current))
        return;
    // Clears the field and everything above bit 7.
    s.set.PLL_C &= 0xF1;
    for (const PumpStep& step : pump_steps) {
        if (PD_current <= step.at_most) {
            PD_current = step.current;
            s.set.PLL_C |= step.field;
            break;
        }
    }
    force_PLL_reload(s.set);
    std::fprintf(s.out, "new charge pump current: %d%%\n", PD_current);
}

void hop_test(Synth& s, Host& host, const char* arg)
{
    Settings& st = s.set;
    scan_lf(arg, st.hop);
    std::fprintf(s.out, "frequency hop %fMHz <-> %fMHz...\n", st.freq, st.freq + st.hop);
    std::fflush(s.out);
    hop_loop(s, host);
}

}  // namespace

void hop_loop(Synth& s, Host& host)
{
    Settings& st = s.set;
    const uint16_t hop_delay = hop_delay_ms(st.PLL_R, st.PLL_xtal);
    s.in_hop_test = true;
    host.hop_begin();
    // The key is looked at only at the start of a cycle: no cycle is cut short.
    // A console that can no longer be written to has no operator to press it.
    while (!host.key_poll() && !std::ferror(s.out) && !host.console_gone()) {
        retune(s, host, st.freq + st.offset);
        host.delay_ms(hop_delay);
        retune(s, host, st.freq + st.offset + st.hop);
        host.delay_ms(hop_delay);
    }
    host.hop_end();
    if (s.variant.hop_retunes_at_end)
        retune(s, host, st.freq + st.offset);
    s.in_hop_test = false;
}

uint16_t hop_delay_ms(int32_t PLL_R, double PLL_xtal)
{
    const double q = static_cast<double>(PLL_R) / PLL_xtal / 2.0;
    // A crystal of 0 leaves no dwell to form: the test then steps without a
    // pause, as it does for any quotient below 1.
    if (!std::isfinite(q))
        return 0;
    // Low 16 bits of the truncated quotient in two's complement, exact for
    // any finite double (fmod is exact, and whole doubles past 2^53 are even).
    double m = std::fmod(std::trunc(q), 65536.0);
    if (m < 0)
        m += 65536.0;
    return static_cast<uint16_t>(m);
}

int16_t retune(Synth& s, Host& host, double MHz)
{
    s.in_retune = true;
    host.retune_begin(MHz);
    // What it will load, kept for the network's snapshot: the plan set_freq
    // follows, and the reload rule (another N, or a reload forced).
    const auto plan = plan_tuning(s, MHz);
    const bool reload = plan && plan->N != s.set.oldPLL_N;
    const int16_t fail = set_freq(s, MHz);
    s.last = {true, MHz, fail != 0, plan ? plan->N : 0, plan ? plan->word : 0, reload && fail == 0};
    // The set point itself when this is its re-tune (not a hop), so that it
    // reads back exactly as set.
    if (fail == 0)
        s.tuned_freq = MHz == s.set.freq + s.set.offset ? s.set.freq : MHz - s.set.offset;
    // Whatever a backend queued goes out before anything else happens.
    s.link.port.flush();
    host.retune_end(fail);
    s.in_retune = false;
    return fail;
}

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

bool remote_busy(const Synth& s)
{
    // The hop test or a sweep has the boards; a re-tune of the console's own is under
    // way while its output waits for room (a warning, a board line); or a
    // recording waits for room in the middle of its own write.
    return s.in_hop_test || s.in_sweep || s.in_retune || output_holds_sets();
}

SetResult remote_check(const Synth& s, double MHz)
{
    // A set from outside waits its turn.
    if (remote_busy(s))
        return SetResult::busy;
    return plan_tuning(s, MHz + s.set.offset) ? SetResult::done : SetResult::refused;
}

SetResult remote_set_freq(Synth& s, Host& host, double MHz, const std::function<void()>& before_retune)
{
    // Checked first so that a refused request changes no setting and prints
    // no warning on the console.
    if (const SetResult r = remote_check(s, MHz); r != SetResult::done)
        return r;
    if (before_retune)
        before_retune();
    s.set.freq = MHz;
    retune(s, host, s.set.freq + s.set.offset);
    return SetResult::done;
}

namespace {

// The console line that sets which to value.
std::string setting_line(Setting which, double value)
{
    char buf[64];
    switch (which) {
    case Setting::offset:
        std::snprintf(buf, sizeof buf, "o%.17g", value);  // read back to the same double
        break;
    case Setting::crystal:
        std::snprintf(buf, sizeof buf, "x%.17g", value);
        break;
    case Setting::R:
        std::snprintf(buf, sizeof buf, "r%.0f", value);
        break;
    case Setting::C:
        std::snprintf(buf, sizeof buf, "c%lx", static_cast<unsigned long>(value));
        break;
    case Setting::pump:
        std::snprintf(buf, sizeof buf, "i%.0f", value);
        break;
    }
    return buf;
}

}  // namespace

SetResult remote_setting(Synth& s, Host& host, Setting which, double value, std::FILE* quiet,
                         const std::function<void()>& before_retune)
{
    if (which == Setting::pump && !s.variant.has_charge_pump)
        return SetResult::unavailable;
    if (remote_busy(s))
        return SetResult::busy;
    const std::string line = setting_line(which, value);
    // The line on a copy first: a result the boards cannot make changes
    // nothing, and nothing is printed.
    Synth trial = s;
    trial.out = quiet;
    get_command(trial, host, line.c_str());
    if (!plan_tuning(trial, trial.set.freq + trial.set.offset))
        return SetResult::refused;
    if (before_retune)
        before_retune();
    std::FILE* const console = s.out;
    s.out = quiet;
    get_command(s, host, line.c_str());
    s.out = console;
    retune(s, host, s.set.freq + s.set.offset);
    return SetResult::done;
}

bool remote_setting_value(const Synth& s, Setting which, double& value)
{
    const Settings& st = s.set;
    switch (which) {
    case Setting::offset:
        value = st.offset;
        return true;
    case Setting::crystal:
        value = st.PLL_xtal;
        return true;
    case Setting::R:
        value = st.PLL_R;
        return true;
    case Setting::C:
        value = static_cast<double>(static_cast<uint32_t>(st.PLL_C));
        return true;
    case Setting::pump:
        if (!s.variant.has_charge_pump)
            return false;
        // The current the charge-pump field of C selects; a field no row
        // gives (set with c) has none to tell: NaN.
        value = std::nan("");
        for (const PumpStep& step : pump_steps)
            if ((st.PLL_C & 0x0E) == step.field)
                value = step.current;
        return true;
    }
    return false;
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
    if (remote_busy(s))
        return SetResult::busy;
    if (before_retune)
        before_retune();
    s.set = start_settings(s.variant);  // oldPLL_N 0 as at start: the PLL is reloaded
    retune(s, host, s.set.freq + s.set.offset);
    return SetResult::done;
}

void help(Synth& s)
{
    std::FILE* out = s.out;
    std::fputs("Available commads:\n", out);
    std::fputs("  [f]<new frequency,MHz> ('f' is optional)\n", out);
    std::fputs("  o<new frequency offset,MHz>\n", out);
    std::fputs("  r<new PLL 'R' value>   (set PLL reference divisor)\n", out);
    std::fputs("  c<new PLL 'C' value>   (set PLL config byte in hex)\n", out);
    std::fputs("  x<new PLL xtal frequency> (also nominal DDS output!)\n", out);
    if (s.variant.has_charge_pump)
        std::fputs("  i<%charge pump current>  (valid range: 25..100%)\n", out);
    std::fputs("  h<hop MHz>             (check PLL transient response)\n", out);
    std::fputs("\n", out);
}

int16_t get_command(Synth& s, Host& host, const char* line)
{
    Settings& st = s.set;
    const char* arg = line[0] ? line + 1 : line;
    int16_t quit = 0;
    switch (line[0]) {
    case 'f':
        scan_lf(arg, st.freq);
        std::fprintf(s.out, "new frequency: %fMHz\n", st.freq);
        break;
    case 'o':
        scan_lf(arg, st.offset);
        std::fprintf(s.out, "new frequency offset: %fMHz\n", st.offset);
        break;
    case 'r': {
        int32_t R;
        if (!scan_ld(arg, R))
            break;
        st.PLL_R = R < 1 ? 1 : R;
        st.PLL_fref = st.PLL_xtal / st.PLL_R;
        force_PLL_reload(st);
        std::fprintf(s.out, "new PLL reference frequency: %fMHz\n", st.PLL_fref);
        break;
    }
    case 'c':
        scan_lx(arg, st.PLL_C);
        std::fprintf(s.out, "new PLL control byte: 0x%02" PRIx32 "\n", static_cast<uint32_t>(st.PLL_C));
        force_PLL_reload(st);
        break;
    case 'x':
        scan_lf(arg, st.PLL_xtal);
        force_PLL_reload(st);
        st.PLL_fref = st.PLL_xtal / st.PLL_R;
        std::fprintf(s.out, "new PLL crystal frequency: %fMHz\n", st.PLL_xtal);
        break;
    case 'q':
        quit = 1;
        break;
    case '?':
        help(s);
        break;
    case 'h':
        hop_test(s, host, arg);
        break;
    case 'i':
        if (s.variant.has_charge_pump) {
            charge_pump(s, arg);
            break;
        }
        [[fallthrough]];
    default:
        // A bare number is a new frequency; anything else does nothing.
        if (scan_lf(line, st.freq))
            std::fprintf(s.out, "new frequency: %fMHz\n", st.freq);
        break;
    }
    return quit;
}

int run_console(Synth& s, Host& host)
{
    std::fputs(s.variant.banner, s.out);
    std::fputc('\n', s.out);
    char line[line_max + 1];
    int16_t quit = 0;
    do {
        // The host shows the prompt after this line's messages and flushes
        // both at once.
        switch (host.read_line("*>", line)) {
        case LineStatus::line:
            break;
        case LineStatus::end:
            return 0;
        case LineStatus::error:
        case LineStatus::lost:
            return 1;
        }
        quit = get_command(s, host, line);
        retune(s, host, s.set.freq + s.set.offset);
    } while (!quit);
    std::fflush(s.out);
    return 0;
}

}  // namespace tirelk
