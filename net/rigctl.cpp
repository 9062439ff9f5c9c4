// rigctl commands, one table row each, answered as Hamlib's rigctld answers
// them: plainly, or with the extended response (+ ; | , before a command:
// its name and arguments, "Label: value" records, then "RPRT n"). Commands
// this rig has no use for get "RPRT -11" (not available), never silence and
// never "RPRT 0": the 4.5 client reads "RPRT 0" to \get_powerstat as
// "powered off" and then skips every command.
#include "net/rigctl.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "net/decimal.h"

namespace tirelk {

namespace {

// Hamlib's error codes, negated on the wire.
constexpr int RIG_OK = 0, RIG_EINVAL = 1, RIG_EIO = 6, RIG_ERJCTED = 9, RIG_ENAVAIL = 11, RIG_EVFO = 16;

std::string rprt(int code) { return "RPRT " + std::to_string(code == 0 ? 0 : -code) + "\n"; }

using Args = RigctlSession::Args;
using Reply = RigctlSession::Reply;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The VFO names a client in VFO mode puts before the arguments; this rig has
// the one VFO.
bool is_our_vfo(std::string_view w) { return w == "VFOA" || w == "currVFO" || w == "Main" || w == "VFO"; }
bool is_vfo_name(std::string_view w)
{
    return is_our_vfo(w) || w == "VFOB" || w == "VFOC" || w == "Sub" || w == "MEM" || w == "None";
}

// Integer Hz, rounded: a set of 700000055 Hz reads back as 700000055.
std::string hz_integer(double hz)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(hz));
    return buf;
}
std::string hz_text(double MHz) { return hz_integer(MHz * 1e6); }

// Hz with six decimals, as \dump_state's range has them.
std::string hz_micro(double hz)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", hz);
    return buf;
}

// How a command's answer is laid out.
enum class Form {
    get,        // values, one a line (extended: "Label: value" records, then RPRT 0)
    get_rprt,   // values, then RPRT 0 also in the plain form (as rigctld 4.5 answers \get_lock_mode)
    set,        // RPRT n
    text,       // a text of its own (\dump_state); extended: after the header, then RPRT 0
    text_rprt,  // a text, then RPRT 0 also in the plain form (\dump_caps, \get_rig_info)
    records,    // "Label: value" records with the header in both forms (\get_vfo_info)
    chk_vfo,    // "n" (extended: "ChkVFO: n"), no header, no RPRT
};

struct Command {
    const char* letter;  // one-character name, or "" for a long name only
    const char* name;    // the long name, after the backslash
    int reads;           // arguments it takes when several commands share a line
    Form form;
    bool vfo_arg;        // a leading VFO name is stripped from its arguments
    const char* labels[5];
    const char* fixed[5];  // the values of a get that never changes, or null
    Reply (RigctlSession::*run)(const Args&);
};

// The rig has no mode but the unmodulated carrier (CW), one VFO, no PTT, no
// split; it is always on and its mode is locked.
const Command commands[] = {
    {"f", "get_freq", 0, Form::get, true, {"Frequency"}, {}, &RigctlSession::get_freq},
    {"F", "set_freq", 1, Form::set, true, {}, {}, &RigctlSession::set_freq},
    {"m", "get_mode", 0, Form::get, true, {"Mode", "Passband"}, {"CW", "0"}, nullptr},
    {"M", "set_mode", 2, Form::set, true, {}, {}, &RigctlSession::set_mode},
    {"v", "get_vfo", 0, Form::get, false, {"VFO"}, {"VFOA"}, nullptr},
    {"V", "set_vfo", 1, Form::set, false, {}, {}, &RigctlSession::set_vfo},
    {"s", "get_split_vfo", 0, Form::get, true, {"Split", "TX VFO"}, {"0", "VFOA"}, nullptr},
    {"S", "set_split_vfo", 2, Form::set, true, {}, {}, &RigctlSession::switch_off_only},
    {"t", "get_ptt", 0, Form::get, true, {"PTT"}, {"0"}, nullptr},
    {"T", "set_ptt", 1, Form::set, true, {}, {}, &RigctlSession::switch_off_only},
    {"", "get_powerstat", 0, Form::get, false, {"Power Status"}, {"1"}, nullptr},
    {"", "set_powerstat", 1, Form::set, false, {}, {}, &RigctlSession::set_powerstat},
    {"", "get_lock_mode", 0, Form::get_rprt, false, {"Locked"}, {"1"}, nullptr},
    {"", "set_lock_mode", 1, Form::set, false, {}, {}, &RigctlSession::set_lock_mode},
    {"", "chk_vfo", 0, Form::chk_vfo, false, {"ChkVFO"}, {}, &RigctlSession::chk_vfo},
    {"", "set_vfo_opt", 1, Form::set, false, {}, {}, &RigctlSession::set_vfo_opt},
    {"", "get_vfo_info", 1, Form::records, false, {"Freq", "Mode", "Width", "Split", "SatMode"}, {},
     &RigctlSession::get_vfo_info},
    {"", "get_rig_info", 0, Form::text_rprt, false, {}, {}, &RigctlSession::get_rig_info},
    {"", "dump_state", 0, Form::text, false, {}, {}, &RigctlSession::dump_state},
    {"1", "dump_caps", 0, Form::text_rprt, false, {}, {}, &RigctlSession::dump_caps},
    {"q", "quit", 0, Form::set, false, {}, {}, &RigctlSession::quit},
    {"Q", "quit", 0, Form::set, false, {}, {}, &RigctlSession::quit},
};

const Command* find_command(std::string_view word)
{
    const bool long_name = word.size() > 1 && word[0] == '\\';
    for (const Command& c : commands)
        if (long_name ? word.substr(1) == c.name : word == c.letter)
            return &c;
    return nullptr;
}

// CRC-32 (the one of zlib and PNG) that \get_rig_info ends with.
uint32_t crc32(const std::string& s)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string identity_field(const std::string& identity, int n)
{
    return identity_fields(identity)[static_cast<size_t>(n)];
}

}  // namespace

Reply RigctlSession::get_freq(const Args&) { return {0, {freq_text()}, {}}; }

std::string RigctlSession::freq_text()
{
    double lo = 0, hi = 0;
    const double MHz = c_.freq_MHz();
    return c_.range_MHz(lo, hi) ? set_point_text(MHz, lo, hi, hz_integer, 1) : hz_text(MHz);
}

Reply RigctlSession::set_freq(const Args& args)
{
    double MHz = 0;
    if (args.size() != 1 || !decimal_scaled(args[0], -6, MHz))
        return {RIG_EINVAL, {}, {}};
    switch (c_.set_freq_MHz(MHz)) {
    case SetResult::done:
        return {RIG_OK, {}, {}};
    case SetResult::lost:
        return {RIG_EIO, {}, {}};  // nothing reached the boards
    case SetResult::refused:
    case SetResult::busy:
    case SetResult::unavailable:
    case SetResult::conflict:
        break;
    }
    return {RIG_ERJCTED, {}, {}};
}

// The carrier is what the boards make: CW is the one mode they can be set to.
Reply RigctlSession::set_mode(const Args& args)
{
    if (args.empty() || args.size() > 2)
        return {RIG_EINVAL, {}, {}};
    return {args[0] == "CW" ? RIG_OK : RIG_ENAVAIL, {}, {}};
}

Reply RigctlSession::set_vfo(const Args& args)
{
    return {args.size() == 1 && is_our_vfo(args[0]) ? RIG_OK : RIG_EVFO, {}, {}};
}

// PTT and split may be switched off, never on: there is no transmitter.
Reply RigctlSession::switch_off_only(const Args& args)
{
    return {!args.empty() && args[0] == "0" ? RIG_OK : RIG_ENAVAIL, {}, {}};
}

// Always on: "on" is granted, nothing else can be.
Reply RigctlSession::set_powerstat(const Args& args)
{
    return {args.size() == 1 && args[0] == "1" ? RIG_OK : RIG_ENAVAIL, {}, {}};
}

// The mode is locked: a client may keep it so, not unlock it.
Reply RigctlSession::set_lock_mode(const Args& args)
{
    return {args.size() == 1 && args[0] == "1" ? RIG_OK : RIG_ENAVAIL, {}, {}};
}

Reply RigctlSession::chk_vfo(const Args&)
{
    chk_vfo_seen_ = true;
    return {0, {vfo_opt_ ? "1" : "0"}, {}};
}

// VFO names before the arguments are taken whether or not the client asks.
Reply RigctlSession::set_vfo_opt(const Args& args)
{
    if (args.size() != 1 || (args[0] != "0" && args[0] != "1"))
        return {RIG_EINVAL, {}, {}};
    vfo_opt_ = args[0] == "1";
    return {RIG_OK, {}, {}};
}

Reply RigctlSession::get_vfo_info(const Args& args)
{
    if (args.size() != 1 || !is_vfo_name(args[0]))
        return {RIG_EINVAL, {}, {}};
    if (!is_our_vfo(args[0]))
        return {RIG_EVFO, {}, {}};
    return {0, {freq_text(), "CW", "0", "0", "0"}, {}};
}

Reply RigctlSession::get_rig_info(const Args&)
{
    const std::string id = c_.identity();
    std::string info = "VFO=Main Freq=" + freq_text() + " Mode=CW Width=0 RX=1 TX=0\n" +
                       "Split=0 SatMode=0\nRig=" + identity_field(id, 1) + "\nApp=" + identity_field(id, 0) +
                       "\nVersion=" + identity_field(id, 3) + "\n";
    char crc[32];
    std::snprintf(crc, sizeof crc, "CRC=0x%08x\n", crc32(info));
    return {0, {}, info + crc};
}

Reply RigctlSession::dump_state(const Args&)
{
    double lo = 0, hi = 0;
    if (!c_.range_MHz(lo, hi))
        lo = hi = 0;
    // start end modes(CW) low_power high_power vfo(VFOA) antenna: exactly seven
    // fields; the ends as printed are accepted when written back.
    const bool none = lo == 0 && hi == 0;
    std::string s = "1\n2\n0\n";
    s += (none ? hz_micro(0) : range_end_text(false, lo, hi, hz_micro, 1e-6)) + " " +
         (none ? hz_micro(0) : range_end_text(true, lo, hi, hz_micro, 1e-6)) + " 0x2 -1 -1 0x1 0x0\n";
    s += "0 0 0 0 0 0 0\n"   // end of receive ranges
         "0 0 0 0 0 0 0\n"   // no transmit ranges
         "0x2 1\n0 0\n"      // tuning steps: 1 Hz in CW
         "0 0\n"             // no filters
         "0\n0\n0\n0\n"      // max RIT, XIT, IF shift; announces
         "\n\n"              // preamps, attenuators: none
         "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";
    // The key=value part only for a client that asked \chk_vfo first, as
    // rigctld does: a 3.x client stops reading after the positional part.
    // v is answered, so has_get_vfo=1 (rigctlcom's IF; needs it).
    if (chk_vfo_seen_)
        s += "vfo_ops=0x0\nptt_type=0x0\ntargetable_vfo=0x0\nhas_set_vfo=0\nhas_get_vfo=1\n"
             "has_set_freq=1\nhas_get_freq=1\nhas_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\n"
             "has_mW2power=0\ntimeout=1000\nrig_model=2\nrigctld_version=tirelk\ndone\n";
    return {0, {}, s};
}

// What the driver really can do, in dumpcaps' "Key:\tvalue" lines: set and
// get the frequency in the range the current R and crystal accept, read the
// mode (CW), VFO (A), split and PTT (off) and the power (on); nothing else.
Reply RigctlSession::dump_caps(const Args&)
{
    const std::string id = c_.identity();
    double lo = 0, hi = 0;
    const bool range = c_.range_MHz(lo, hi);
    std::string s = "Caps dump for model: 2\nModel name:\t" + identity_field(id, 1) + "\nMfg name:\t" +
                    identity_field(id, 0) + "\nBackend version:\t" + identity_field(id, 3) +
                    "\nBackend copyright:\tMIT\nBackend status:\tStable\nRig type:\tOther \nPTT type:\tNone\n"
                    "DCD type:\tNone\nPort type:\tNetwork link\nWrite delay: 0ms, timeout 1000ms, 0 retry\n"
                    "Post write delay: 0ms\nHas targetable VFO: N\nHas async data support: N\nAnnounce: 0x0\n"
                    "Max RIT: -0.0kHz/+0.0kHz\nMax XIT: -0.0kHz/+0.0kHz\nMax IF-SHIFT: -0.0kHz/+0.0kHz\n"
                    "Preamp: None\nAttenuator: None\nCTCSS: None\nDCS: None\nGet functions: \nSet functions: \n"
                    "Get level: \nSet level: \nGet parameters: \nSet parameters: \nMode list: CW \n"
                    "VFO list: VFOA \nVFO Ops: \nScan Ops: \nNumber of banks:\t0\nMemory name desc size:\t0\n"
                    "Memories: None\nTX ranges #1 for TBD:\nRX ranges #1 for TBD:\n";
    if (range)
        s += "\t" + range_end_text(false, lo, hi, hz_integer, 1) + " Hz - " + range_end_text(true, lo, hi, hz_integer, 1) +
             " Hz\n\t\tVFO list: VFOA \n\t\tMode list: CW \n"
             "\t\tAntenna list: \n";
    s += "Tuning steps:\n\t1 Hz:   \tCW \nTuning steps status:\tOK (0)\nFilters: None\n";
    const char* yes[] = {"Can get Frequency", "Can set Frequency", "Can get Mode", "Can get VFO", "Can get PTT",
                         "Can get Split VFO", "Can get Power Stat"};
    const char* no[] = {"Can set Conf", "Can get Conf", "Can set Mode", "Can set VFO", "Can set PTT",
                        "Can get DCD", "Can set Repeater Duplex", "Can get Repeater Duplex",
                        "Can set Repeater Offset", "Can get Repeater Offset", "Can set Split Freq",
                        "Can get Split Freq", "Can set Split Mode", "Can get Split Mode", "Can set Split VFO",
                        "Can set Tuning Step", "Can get Tuning Step", "Can set RIT", "Can get RIT", "Can set XIT",
                        "Can get XIT", "Can set CTCSS", "Can get CTCSS", "Can set DCS", "Can get DCS",
                        "Can set Power Stat", "Can Reset", "Can get Ant", "Can set Ant", "Can set Transceive",
                        "Can get Transceive", "Can set Func", "Can get Func", "Can set Level", "Can get Level",
                        "Can set Param", "Can get Param", "Can send DTMF", "Can recv DTMF", "Can send Morse",
                        "Can stop Morse", "Can wait Morse", "Can send Voice", "Can decode Events",
                        "Can set Bank", "Can set Mem", "Can get Mem", "Can set Channel", "Can get Channel",
                        "Can ctl Mem/VFO", "Can Scan", "Can get Info", "Can get power2mW", "Can get mW2power"};
    for (const char* k : yes)
        s += std::string(k) + ":\tY\n";
    for (const char* k : no)
        s += std::string(k) + ":\tN\n";
    s += "\nOverall backend warnings: 0  \n";
    return {0, {}, s};
}

Reply RigctlSession::quit(const Args&) { return {RIG_OK, {}, {}}; }

std::string RigctlSession::run(std::string_view word, Args args, char sep, bool& close)
{
    const Command* c = find_command(word);
    const bool extended = sep != 0;
    if (!c)
        // \halt included: no client may stop the driver.
        return rprt(RIG_ENAVAIL);
    // A leading VFO argument (clients in VFO mode) names the one VFO.
    if (c->vfo_arg && !args.empty() && is_vfo_name(args[0])) {
        if (!is_our_vfo(args[0]))
            return rprt(RIG_EVFO);
        args.erase(args.begin());
    }
    Reply r;
    if (c->run)
        r = (this->*c->run)(args);
    else
        for (const char* v : c->fixed)
            if (v)
                r.values.emplace_back(v);
    if (c->run == &RigctlSession::quit)
        close = true;
    if (c->form == Form::chk_vfo)
        return (extended ? std::string(c->labels[0]) + ": " : "") + r.values.at(0) + "\n";
    const bool header = extended || c->form == Form::records;
    const char s = extended ? sep : '\n';
    std::string out;
    if (header) {
        out = std::string(c->name) + ":";
        for (std::string_view a : args)
            out += " " + std::string(a);
        out += s;
    }
    if (r.code != 0)
        return out + rprt(r.code);
    if (header) {
        for (size_t i = 0; i < r.values.size(); ++i)
            out += std::string(c->labels[i]) + ": " + r.values[i] + s;
        return out + r.text + rprt(RIG_OK);
    }
    for (const std::string& v : r.values)
        out += v + "\n";
    out += r.text;
    // Plain: a set says RPRT 0, so do the forms that end with it; a get and
    // \dump_state do not.
    if (c->form == Form::set || c->form == Form::get_rprt || c->form == Form::text_rprt)
        out += rprt(RIG_OK);
    return out;
}

std::string RigctlSession::handle(std::string_view line, bool& close)
{
    // As rigctld reads its input: a command is one character, or a backslash
    // and its long name, followed by as many words as it takes arguments.
    // "fmv" is three commands (CQRLOG polls so), "F 700000000 f" two, and
    // "F700000000" one with its argument; a command this rig does not know
    // takes the rest of the line. A prefix (+ ; | ,) before a command
    // asks for its extended response, '+' putting the records on lines.
    std::string out;
    size_t i = 0;
    const auto skip = [&] {
        while (i < line.size() && is_blank(line[i]))
            ++i;
    };
    const auto next_word = [&] {
        skip();
        const size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    while (!close) {
        skip();
        if (i >= line.size())
            break;
        char sep = 0;
        if (std::string_view("+;|,").find(line[i]) != std::string_view::npos) {
            sep = line[i] == '+' ? '\n' : line[i];
            ++i;
            skip();
            if (i >= line.size())
                break;
        }
        std::string_view word;
        if (line[i] == '\\') {
            word = next_word();
        } else {
            word = line.substr(i, 1);
            ++i;
        }
        const Command* c = find_command(word);
        Args args;
        if (!c) {
            // Not a command of this rig: the rest of the line goes with it
            // and it is answered once ("AOS", gpredict's pass event).
            out += run(word, args, sep, close);
            break;
        }
        {
            size_t take = static_cast<size_t>(c->reads);
            if (c->vfo_arg) {
                const size_t at = i;
                take += is_vfo_name(next_word());
                i = at;
            }
            for (size_t k = 0; k < take; ++k) {
                const std::string_view a = next_word();
                if (a.empty())
                    break;
                args.push_back(a);
            }
        }
        out += run(word, args, sep, close);
    }
    return out;
}

}  // namespace tirelk
