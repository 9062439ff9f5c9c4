// tirelku / tirelkv: the driver on the PC's parallel port. The variant comes
// from the build; the port's address and access method are build settings
// that --port overrides at run time.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/driver.h"
#include "port/hw_port.h"
#include "port/paced_port.h"
#include "terminal/signals.h"
#include "sim/board_model.h"
#include "sim/board_report.h"
#include "variants/variant.h"

#ifndef TIRELK_LPT_BASE
#define TIRELK_LPT_BASE 0x278
#endif
#ifndef TIRELK_PORT_METHOD
#define TIRELK_PORT_METHOD automatic
#endif
#ifndef TIRELK_WRITE_PACING_NS
#define TIRELK_WRITE_PACING_NS 0
#endif

namespace {

// "0x378", "888", "0xd010": an I/O address, decimal or 0x hex. A leading 0
// is refused rather than read as octal ("0370" would be 0xF8, a motherboard
// device), and so is anything below 0x100, where the PC's own devices sit.
bool parse_address(const std::string& text, long& out)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of(allowed) != std::string::npos ||
        (!hex && digits[0] == '0'))
        return false;
    const long v = std::stol(digits, nullptr, hex ? 16 : 10);
    if (v < 0x100 || v > 0xFFFF)
        return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const tirelk::Variant& variant = TIRELK_VARIANT;
    const std::string program = variant.program;
    tirelk::Options opt;
    if (const int status = tirelk::read_command_line(tirelk::ProgramKind::hardware, program, argc, argv, opt);
        status >= 0)
        return status;
    std::string error;

    tirelk::HwConfig cfg;
    cfg.lpt_base = TIRELK_LPT_BASE;
    cfg.method = tirelk::PortMethod::TIRELK_PORT_METHOD;
    cfg.program = program;
    if (!opt.port.empty()) {
        // A device path is that ppdev device; an address is the kernel's
        // parport there, else direct I/O there.
        if (opt.port[0] == '/') {
            cfg.device = opt.port;
        } else if (!parse_address(opt.port, cfg.lpt_base)) {
            std::fprintf(stderr, "%s: bad --port value '%s': give a device (/dev/parport0) or an I/O address "
                                 "from 0x100 to 0xffff, decimal or 0x hex (0x378, 888)\n",
                         program.c_str(), opt.port.c_str());
            return 2;
        } else {
            cfg.method = tirelk::PortMethod::automatic;
        }
    }
    cfg.on_lost = [&cfg](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s: %s\n", cfg.program.c_str(), line.c_str());
        tirelk::exit_with_cleanup(1);
    };

    std::unique_ptr<tirelk::Port> port = tirelk::open_hw_port(tirelk::real_sys(), cfg, error);
    if (!port) {
        // A port asked for by --port gets one line: what is wrong with it.
        if (!opt.port.empty() && cfg.device.empty()) {
            std::fprintf(stderr, "%s: --port %s: no parallel port can be had there (%s)\n", program.c_str(),
                         opt.port.c_str(), tirelk::one_line(error).c_str());
            return 1;
        }
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    std::string why;
    if (!tirelk::drop_privileges(why)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
        return 1;
    }
    tirelk::Port* use = port.get();
    std::unique_ptr<tirelk::PacedPort> paced;
    if (TIRELK_WRITE_PACING_NS > 0) {
        paced = std::make_unique<tirelk::PacedPort>(*port, TIRELK_WRITE_PACING_NS);
        use = paced.get();
    }
    tirelk::DriverHooks hooks;
    tirelk::BoardReport board(tirelk::board_for(variant));
    std::unique_ptr<tirelk::ReportedPort> reported;
    if (opt.board) {
        reported = std::make_unique<tirelk::ReportedPort>(*use, board);
        use = reported.get();
        hooks.after_retune = [&board](const tirelk::Synth& s, double MHz, int16_t fail) {
            board.after_retune(s, MHz, fail);
        };
    }
    hooks.rigctl = opt.rigctl;
    hooks.scpi = opt.scpi;
    hooks.network_notes = opt.network_notes;
    return tirelk::run_driver(program, variant, *use, hooks);
}
