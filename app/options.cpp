// Option parsing: "--opt value" and "--opt=value" both work.
#include "app/options.h"

#include "app/setup_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tirelk {

namespace {

// Takes exactly two digits of either case, without a 0x prefix. out is written only on success, so
// a refused value leaves the default.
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
        // For "d0" value is 13 after the first digit and 13 * 16 + 0 = 208 after the second; two
        // digits cannot exceed 255.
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

// The protocol row and the option of its own that arg is, or -1.
int protocol_own_option(const std::string& arg, const ProtocolOption*& option)
{
    for (size_t i = 0; i < protocols().size(); ++i)
        for (const ProtocolOption& o : protocols()[i].options)
            if (arg == o.option) {
                option = &o;
                return static_cast<int>(i);
            }
    return -1;
}

// Decides whether parse_options consumes the next argument, before the option is otherwise looked
// at. An option that reads a value there must be listed here too, or it would see an empty one.
// The other program kind's options and unknown ones give false.
bool takes_value(ProgramKind kind, const std::string& arg)
{
    const ProtocolOption* own = nullptr;
    if (protocol_option(arg) >= 0 || protocol_own_option(arg, own) >= 0 || arg == "--state-dir")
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
        // Split at the first '=' only, so "--trace=a=b" names the file "a=b". An argument that
        // does not begin with "--" is left whole.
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
            // The next argument is taken as it stands, even if it begins with "--"; the increment
            // keeps the loop from reading it again as an option.
            value = argv[++i];
        } else if (!wants && has_value) {
            error = "option " + arg + " takes no value";
            return std::nullopt;
        }
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help and --version, so a bad option later on the line is
            // still an error.
            opt.help = true;
        } else if (arg == "--version") {
            opt.version = true;
        } else if (arg == "--board") {
            opt.board = true;
        } else if (arg == "--no-network-notes") {
            opt.run.network_notes = false;
#ifdef TIRELK_DNS_SD
        } else if (arg == "--dns-sd") {
            opt.run.dns_sd = true;
#endif
        } else if (arg == "--state-dir") {
            // The directory must exist when the command line is read; setup_dir_ok writes the
            // error line itself.
            if (!setup_dir_ok(value, error))
                return std::nullopt;
            opt.run.state_dir = value;
        } else if (const ProtocolOption* own = nullptr; protocol_own_option(arg, own) >= 0) {
            if (!own->check(value, error))
                return std::nullopt;
            // settings is indexed by the protocol's row in protocols(), as listen is. Pairs are
            // appended in command line order, so a repeated option is kept twice and not replaced.
            opt.run.settings[static_cast<size_t>(protocol_own_option(arg, own))].emplace_back(arg, value);
        } else if (const int p = protocol_option(arg); p >= 0) {
            Endpoint e;
            std::string why;
            if (!parse_endpoint(value, e, why)) {
                error = "bad " + arg + " value " + why;
                return std::nullopt;
            }
            // Given twice, the later address wins. parse_endpoint fills a local first, so a
            // refused value never reaches opt.
            opt.run.listen[static_cast<size_t>(p)] = e;
        } else if (sim && arg == "--port-init") {
            if (!parse_hex_byte(value, opt.port_init)) {
                error = "bad --port-init value '" + value + "': give the byte as two hex digits, e.g. d0";
                return std::nullopt;
            }
        } else if (sim && (arg == "--trace" || arg == "--vcd")) {
            // "--trace=" comes here with an empty value. An empty path in Options means no
            // recording, so without this test the option would be ignored silently.
            if (value.empty()) {
                error = "option " + arg + " needs a file name";
                return std::nullopt;
            }
            (arg == "--trace" ? opt.trace_path : opt.vcd_path) = value;
        } else if (!sim && arg == "--port") {
            // An empty port means the built-in address, so an explicit empty value is refused and
            // not taken for the default.
            if (value.empty()) {
                error = "option --port needs a value: give " + ports.forms;
                return std::nullopt;
            }
            opt.port = value;
        } else {
            // Options of the other program kind end up here as well, since their branches test
            // sim.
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
        // After the last blank find gives npos, which min turns into the end of the text.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        // The 1 is the blank between the words: at width 80 a line of 74 takes a word of 5 (74 + 1
        // + 5 = 80), while a word of 6 starts a new line. A word longer than width is not cut and
        // gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

// The network part is built from the protocols() table and the --port part from what the caller
// passes, so a new row shows up in the help without a change here. The simulator's text does not
// use ports.
std::string usage(ProgramKind kind, const std::string& program, const PortHelp& ports)
{
    std::string net;
    std::string net_synopsis;
    std::vector<std::string> own;  // "[--http-host NAME]", ...
    for (const Protocol& p : protocols()) {
        // No blank is put between option and help: the table's help text brings its own spacing
        // and line end.
        net += std::string("  ") + p.option + p.help;
        net_synopsis += std::string(" [") + p.option + " [ADDR:]PORT]";
    }
    // A second pass, so that the options that open a port are listed together ahead of the
    // protocols' own options.
    for (const Protocol& p : protocols())
        for (const ProtocolOption& o : p.options) {
            net += std::string("  ") + o.option + " " + o.value + o.help;
            own.push_back(std::string("[") + o.option + " " + o.value + "]");
        }
    // The simulator's synopsis has the first on its first line.
    std::string sim_own, hw_own;
    // The two synopses join differently. The simulator's items carry a blank in front, and the
    // second starts a new line; the hardware's carry one behind, because "[--no-network-notes]"
    // follows directly.
    for (size_t i = 0; i < own.size(); ++i) {
        sim_own += (i == 0 ? " " : i == 1 ? "\n       " : " ") + own[i];
        hw_own += own[i] + " ";
    }
    net += "  --no-network-notes    at a terminal, do not note network sets on standard\n"
           "                  error (they come at most once a second otherwise)\n"
           "  --state-dir DIR  keep the setups SCPI's *SAV saves (and *RCL recalls) in\n"
           "                  DIR, a file each\n";
#ifdef TIRELK_DNS_SD
    net += "  --dns-sd        announce the ports that listen beyond loopback over DNS-SD\n"
           "                  through avahi-daemon (lxi discover -m, avahi-browse)\n";
    const std::string dns_sd = " [--dns-sd]";
#else
    const std::string dns_sd;
#endif
    const std::string tail = "  --help          show this text\n"
                             "  --version       show the program's version\n";
    if (kind == ProgramKind::simulator)
        return "Usage: " + program + " [--port-init HH] [--trace FILE] [--vcd FILE] [--board]\n"
               "      " + net_synopsis + sim_own + " [--no-network-notes] [--state-dir DIR]" + dns_sd + "\n"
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
    // This sentence is wrapped at run time because the length of ports.whats depends on the
    // backend table; the other lines are broken by hand.
    return "Usage: " + program + " [--port PORT] [--board]" + net_synopsis + "\n"
           "       " + hw_own + "[--no-network-notes] [--state-dir DIR]" + dns_sd + "\n"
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
    // Reached only after a full parse, so a bad command line leaves the caller's opt as it was.
    opt = *parsed;
    if (!opt.help && !opt.version)
        return -1;
    // With both options given, the help is shown and the version is not.
    const std::string text = opt.help ? usage(kind, program, ports) : program + " " TIRELK_VERSION "\n";
    std::fputs(text.c_str(), stdout);
    // Standard output is buffered, so a full disk or a closed pipe may show only at the flush;
    // ferror also catches a write that failed earlier, inside fputs.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace tirelk
