// rigctl commands. Every line the client can send gets one reply block;
// commands this rig has no use for get "RPRT -11" (not available), never
// silence and never "RPRT 0": the 4.5 client reads "RPRT 0" to
// \get_powerstat as "powered off" and then skips every command.
#include "net/rigctl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tirelk {

namespace {

// Hamlib's error codes, negated on the wire.
constexpr int RIG_OK = 0, RIG_EINVAL = 1, RIG_ERJCTED = 9, RIG_ENAVAIL = 11, RIG_EVFO = 16;

std::string rprt(int code) { return "RPRT " + std::to_string(code == 0 ? 0 : -code) + "\n"; }

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            w.push_back(line.substr(start, i - start));
    }
    return w;
}

// The VFO names a client in VFO mode puts before the arguments; this rig has
// the one VFO.
bool is_our_vfo(std::string_view w) { return w == "VFOA" || w == "currVFO" || w == "Main" || w == "VFO"; }
bool is_vfo_name(std::string_view w)
{
    return is_our_vfo(w) || w == "VFOB" || w == "VFOC" || w == "Sub" || w == "MEM" || w == "None";
}

// A finite decimal number and nothing else ("700000000.000000", "7e8").
bool parse_number(std::string_view w, double& out)
{
    if (w.empty() || w.size() > 64)
        return false;
    const std::string s(w);
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' || ch == 'e' || ch == 'E'))
            return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Integer Hz of a set point in MHz, rounded: a set of 700000055 Hz reads back
// as 700000055.
std::string hz_text(double MHz)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(MHz * 1e6));
    return buf;
}

}  // namespace

std::string RigctlSession::dump_state()
{
    double lo = 0, hi = 0;
    if (!c_.range_MHz(lo, hi))
        lo = hi = 0;
    char range[900];
    // start end modes(CW) low_power high_power vfo(VFOA) antenna: exactly seven fields
    std::snprintf(range, sizeof range, "%.6f %.6f 0x2 -1 -1 0x1 0x0\n", lo * 1e6, hi * 1e6);
    std::string s = "1\n2\n0\n";
    s += range;
    s += "0 0 0 0 0 0 0\n"   // end of receive ranges
         "0 0 0 0 0 0 0\n"   // no transmit ranges
         "0x2 1\n0 0\n"      // tuning steps: 1 Hz in CW
         "0 0\n"             // no filters
         "0\n0\n0\n0\n"      // max RIT, XIT, IF shift; announces
         "\n\n"              // preamps, attenuators: none
         "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";
    // The key=value part only for a client that asked \chk_vfo first, as
    // rigctld does: a 3.x client stops reading after the positional part.
    if (chk_vfo_seen_)
        s += "vfo_ops=0x0\nptt_type=0x0\ntargetable_vfo=0x0\nhas_set_vfo=0\nhas_get_vfo=0\n"
             "has_set_freq=1\nhas_get_freq=1\nhas_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\n"
             "has_mW2power=0\ntimeout=1000\nrig_model=2\nrigctld_version=tirelk\ndone\n";
    return s;
}

std::string RigctlSession::handle(std::string_view line, bool& close)
{
    std::vector<std::string_view> w = words(line);
    if (w.empty())
        return {};
    const std::string_view cmd = w[0];
    std::vector<std::string_view> args(w.begin() + 1, w.end());
    // A leading VFO argument (clients in VFO mode) names the one VFO.
    if (!args.empty() && is_vfo_name(args[0]) && cmd != "V" && cmd != "\\set_vfo") {
        if (!is_our_vfo(args[0]))
            return rprt(RIG_EVFO);
        args.erase(args.begin());
    }
    if (cmd == "\\chk_vfo") {
        chk_vfo_seen_ = true;
        return "0\n";
    }
    if (cmd == "\\dump_state")
        return dump_state();
    if (cmd == "f" || cmd == "\\get_freq")
        return hz_text(c_.freq_MHz()) + "\n";
    if (cmd == "F" || cmd == "\\set_freq") {
        double hz = 0;
        if (args.size() != 1 || !parse_number(args[0], hz))
            return rprt(RIG_EINVAL);
        switch (c_.set_freq_MHz(hz / 1e6)) {
        case SetResult::done:
            return rprt(RIG_OK);
        case SetResult::refused:
        case SetResult::busy:
            break;
        }
        return rprt(RIG_ERJCTED);
    }
    if (cmd == "\\get_powerstat")
        return "1\n";
    if (cmd == "s" || cmd == "\\get_split_vfo")
        return "0\nVFOA\n";
    if (cmd == "m" || cmd == "\\get_mode")
        return "CW\n0\n";
    if (cmd == "v" || cmd == "\\get_vfo")
        return "VFOA\n";
    if (cmd == "V" || cmd == "\\set_vfo")
        return rprt(args.size() == 1 && is_our_vfo(args[0]) ? RIG_OK : RIG_EVFO);
    if (cmd == "t" || cmd == "\\get_ptt")
        return "0\n";
    // PTT and split may be switched off, never on: there is no transmitter.
    if (cmd == "T" || cmd == "\\set_ptt" || cmd == "S" || cmd == "\\set_split_vfo")
        return rprt(!args.empty() && args[0] == "0" ? RIG_OK : RIG_ENAVAIL);
    if (cmd == "q" || cmd == "Q" || cmd == "\\quit") {
        close = true;
        return rprt(RIG_OK);
    }
    // \halt included: no client may stop the driver.
    return rprt(RIG_ENAVAIL);
}

}  // namespace tirelk
