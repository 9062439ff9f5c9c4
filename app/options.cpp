// Option parsing: "--opt value" and "--opt=value" both work.
#include "app/options.h"

#include "net/ascii.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tirelk {

namespace {

bool parse_hex_byte(const std::string& text, uint8_t& out)
{
    if (text.size() != 2)
        return false;
    unsigned value = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * 16 + d;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

// The protocol whose option arg is, or -1.
int protocol_option(const std::string& arg)
{
    for (size_t i = 0; i < protocols().size(); ++i)
        if (arg == protocols()[i].option)
            return static_cast<int>(i);
    return -1;
}

#ifdef TIRELK_PANEL
constexpr bool has_panel = true;
#else
constexpr bool has_panel = false;
#endif
constexpr size_t host_name_max = 253;  // a DNS name's longest text form

// A name as a browser's URL has it (a browser lowercases it): a DNS name or
// an IPv4 address, or an IPv6 address in brackets. Lowercased in place.
bool host_name_ok(std::string& name)
{
    name = ascii_lower(name);
    if (name.empty() || name.size() > host_name_max)
        return false;
    if (name.front() == '[')
        return name.size() > 2 && name.back() == ']' &&
               std::all_of(name.begin() + 1, name.end() - 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    return name.front() != '.' && name.front() != '-' &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool takes_value(ProgramKind kind, const std::string& arg)
{
    if (protocol_option(arg) >= 0 || (has_panel && (arg == "--http-host" || arg == "--http-token-file")))
        return true;
    if (kind == ProgramKind::simulator)
        return arg == "--port-init" || arg == "--trace" || arg == "--vcd";
    return arg == "--port";
}

}  // namespace

std::optional<Options> parse_options(ProgramKind kind, int argc, const char* const* argv, std::string& error,
                                     const PortHelp& ports)
{
    Options opt;
    const bool sim = kind == ProgramKind::simulator;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const bool wants = takes_value(kind, arg);
        if (wants && !has_value) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return std::nullopt;
            }
            value = argv[++i];
        } else if (!wants && has_value) {
            error = "option " + arg + " takes no value";
            return std::nullopt;
        }
        if (arg == "--help" || arg == "-h") {
            opt.help = true;
        } else if (arg == "--version") {
            opt.version = true;
        } else if (arg == "--board") {
            opt.board = true;
        } else if (arg == "--no-network-notes") {
            opt.run.network_notes = false;
        } else if (has_panel && arg == "--http-host") {
            if (!host_name_ok(value)) {
                error = "bad --http-host value '" + value + "': give a name of this computer as a URL has it, "
                        "e.g. synth.lab.example";
                return std::nullopt;
            }
            opt.run.host_names.push_back(value);
        } else if (has_panel && arg == "--http-token-file") {
            if (value.empty()) {
                error = "option --http-token-file needs a file name";
                return std::nullopt;
            }
            opt.run.token_file = value;
        } else if (const int p = protocol_option(arg); p >= 0) {
            Endpoint e;
            std::string why;
            if (!parse_endpoint(value, e, why)) {
                error = "bad " + arg + " value " + why;
                return std::nullopt;
            }
            opt.run.listen[static_cast<size_t>(p)] = e;
        } else if (sim && arg == "--port-init") {
            if (!parse_hex_byte(value, opt.port_init)) {
                error = "bad --port-init value '" + value + "': give the byte as two hex digits, e.g. d0";
                return std::nullopt;
            }
        } else if (sim && (arg == "--trace" || arg == "--vcd")) {
            if (value.empty()) {
                error = "option " + arg + " needs a file name";
                return std::nullopt;
            }
            (arg == "--trace" ? opt.trace_path : opt.vcd_path) = value;
        } else if (!sim && arg == "--port") {
            if (value.empty()) {
                error = "option --port needs a value: give " + ports.forms;
                return std::nullopt;
            }
            opt.port = value;
        } else {
            error = "unknown option '" + arg + "' (try --help)";
            return std::nullopt;
        }
    }
    return opt;
}

// Lines of at most width characters, broken at blanks.
static std::string wrapped(const std::string& text, size_t width)
{
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

std::string usage(ProgramKind kind, const std::string& program, const PortHelp& ports)
{
    std::string net;
    std::string net_synopsis;
    for (const Protocol& p : protocols()) {
        net += std::string("  ") + p.option + p.help;
        net_synopsis += std::string(" [") + p.option + " [ADDR:]PORT]";
    }
    if (has_panel)
        net += "  --http-host NAME      the panel answers to NAME too (a DNS name of this\n"
               "                  computer; it is in the URL printed off loopback); again\n"
               "                  for more names\n"
               "  --http-token-file FILE  keep the panel's token in FILE (made there, mode\n"
               "                  600, when missing), so that its URL outlives a restart\n";
    net += "  --no-network-notes    at a terminal, do not note network sets on standard\n"
           "                  error (they come at most once a second otherwise)\n";
    const std::string tail = "  --help          show this text\n"
                             "  --version       show the program's version\n";
    if (kind == ProgramKind::simulator)
        return "Usage: " + program + " [--port-init HH] [--trace FILE] [--vcd FILE] [--board]\n"
               "      " + net_synopsis + (has_panel ? " [--http-host NAME]\n       [--http-token-file FILE]" : "") + " [--no-network-notes]\n"
               "Runs the synthesizer driver on a simulated parallel port: commands are read\n"
               "from standard input and carried out exactly as on the real boards.\n"
               "\n"
               "  --port-init HH  byte the port's data register holds at start (two hex\n"
               "                  digits; default 00)\n"
               "  --trace FILE    write every port access to FILE, one line each:\n"
               "                  <ns since start> r|w <byte in hex>\n"
               "  --vcd FILE      record the eight data lines as a VCD waveform (1 ns timescale)\n"
               "  --board         after every DDS transfer, print on standard error what the\n"
               "                  boards would output: board: out=..MHz dds=..MHz N= R= C=\n"
               "                  (and after a refused re-tune, the request, its N and the\n"
               "                  range the current R and crystal accept)\n" +
               net + tail;
    return "Usage: " + program + " [--port PORT] [--board]" + net_synopsis + "\n"
           "       " + (has_panel ? "[--http-host NAME] [--http-token-file FILE] " : "") + "[--no-network-notes]\n"
           + wrapped("Drives the synthesizer's boards on " + ports.whats + ": commands are read from standard input.", 80) +
           "\n"
           + ports.usage +
           "  --board         after every DDS transfer, print on standard error what the\n"
           "                  bytes written would make the boards output\n" +
           net + tail;
}

int read_command_line(ProgramKind kind, const std::string& program, int argc, const char* const* argv, Options& opt,
                      const PortHelp& ports)
{
    std::string error;
    const auto parsed = parse_options(kind, argc, argv, error, ports);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    opt = *parsed;
    if (!opt.help && !opt.version)
        return -1;
    const std::string text = opt.help ? usage(kind, program, ports) : program + " " TIRELK_VERSION "\n";
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace tirelk
