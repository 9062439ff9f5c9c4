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
    host.steps_begin();
    // The key is looked at only at the start of a cycle: no cycle is cut short.
    // A console that can no longer be written to has no operator to press it.
    while (!host.key_poll() && !std::ferror(s.out) && !host.console_gone()) {
        retune(s, host, st.freq + st.offset);
        host.delay_ms(hop_delay);
        retune(s, host, st.freq + st.offset + st.hop);
        host.delay_ms(hop_delay);
    }
    host.steps_end();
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

int16_t retune(Synth& s, Host& host, double MHz) { return retune(s, host, MHz, plan_tuning(s, MHz)); }

int16_t retune(Synth& s, Host& host, double MHz, const std::optional<Tuning>& plan)
{
    s.in_retune = true;
    host.retune_begin(MHz);
    // What it loads, kept for the network's snapshot, and the reload rule
    // (another N, or a reload forced).
    const bool reload = plan && plan->N != s.set.oldPLL_N;
    const int16_t fail = set_freq(s, MHz, plan);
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

double pump_current(int32_t PLL_C)
{
    // A field no row gives (set with c) has none to tell.
    for (const PumpStep& step : pump_steps)
        if ((PLL_C & 0x0E) == step.field)
            return step.current;
    return std::nan("");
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
