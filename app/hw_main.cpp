// tirelku / tirelkv: the driver on the boards' real lines. The variant comes
// from the build; --port picks a row of the port backend table (the parallel
// port at the built-in address without it).
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "app/board_report.h"
#include "app/driver.h"
#include "app/options.h"
#include "port/backend.h"
#include "process/privileges.h"
#include "port/paced_port.h"
#include "variants/variant.h"

#ifndef TIRELK_WRITE_PACING_NS
// With 0 the port is used as opened; a build that defines a positive number of nanoseconds gets
// the PacedPort layer in main.
#define TIRELK_WRITE_PACING_NS 0
#endif

namespace {

// The default row's name as one word ("parallel port": "parallel").
std::string default_port_word(const tirelk::PortBackend& b)
{
    std::string w = b.name;
    // A name without a blank stays whole, because find then gives npos and substr takes
    // everything.
    w = w.substr(0, w.find(' '));
    for (char& ch : w)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return w;
}

// A --port value as one field of the snapshot: white space, quotes, '%' and
// control bytes (an adapter's description may hold any) as %XX.
std::string snapshot_word(const std::string& s)
{
    std::string out;
    for (const char ch : s) {
        // As a signed char a byte from 0x80 up would be negative and count as a control byte by
        // accident; unsigned, it meets the 0x7f test and prints as two hex digits.
        const auto u = static_cast<unsigned char>(ch);
        if (u <= ' ' || u >= 0x7f || ch == '"' || ch == '%') {
            // Room for '%', two digits and the terminating null. A blank becomes %20 and '%'
            // itself %25, so an escape can be told from text that merely looks like one.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const tirelk::Variant& variant = TIRELK_VARIANT;
    const std::string program = variant.program;
    tirelk::PortHelp ports{tirelk::port_whats(), {}, tirelk::port_forms()};
    for (const tirelk::PortBackend& b : tirelk::port_backends())
        ports.usage += b.usage;
    tirelk::Options opt;
    // Only -1 means run; 0 or more is the exit status, so --help and --version end here before a
    // port is opened.
    if (const int status = tirelk::read_command_line(tirelk::ProgramKind::hardware, program, argc, argv, opt, ports);
        status >= 0)
        return status;

    const tirelk::PortBackend* backend = tirelk::backend_for(opt.port);
    if (!backend) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), tirelk::unclaimed_message(opt.port).c_str());
        return 2;
    }
    const auto board = tirelk::board_for(variant);
    // Checked before the port is opened, so that this refusal leaves the lines alone. It also
    // guarantees that board can be dereferenced wherever opt.board is set below.
    if (opt.board && !board) {
        std::fprintf(stderr, "%s: --board: no model of this variant's board\n", program.c_str());
        return 2;
    }
    tirelk::PortFailure failure;
    // Opened while the process still has the privileges it was started with, which access to a
    // port may need.
    std::unique_ptr<tirelk::Port> opened = backend->open({program, opt.port, tirelk::real_sys()}, failure);
    if (!opened) {
        std::fputs(tirelk::failure_message(*backend, program, opt.port, failure).c_str(), stderr);
        // A value the backend names as bad counts as a command line error, status 2; another
        // failure to open is status 1.
        return failure.bad_value.empty() ? 1 : 2;
    }
    std::string why;
    // Has to follow the open and come before run_driver, so that the console and network work runs
    // with the privileges dropped. If dropping fails the program ends instead of going on with
    // them.
    if (!tirelk::drop_privileges(why)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
        return 1;
    }
    // The outermost layer so far. Each wrapper refers to the one below, so the owners are declared
    // from the inside out and destroyed in the opposite order.
    tirelk::Port* use = opened.get();
    std::unique_ptr<tirelk::PacedPort> paced;
    if (TIRELK_WRITE_PACING_NS > 0) {
        paced = std::make_unique<tirelk::PacedPort>(*use, TIRELK_WRITE_PACING_NS);
        use = paced.get();
    }
    tirelk::DriverHooks hooks;
    std::unique_ptr<tirelk::BoardReport> report;
    std::unique_ptr<tirelk::ReportedPort> reported;
    if (opt.board) {
        report = std::make_unique<tirelk::BoardReport>(*board);
        reported = std::make_unique<tirelk::ReportedPort>(*use, *report);
        use = reported.get();
        hooks.after_retune = [&report](const tirelk::Synth& s, double MHz, int16_t fail) {
            report->after_retune(s, MHz, fail);
        };
    }
    const std::string port_text = snapshot_word(opt.port.empty() ? default_port_word(*backend) : opt.port);
    // Without --board report is null and the snapshot has the port field alone. The references the
    // hooks hold stay good because run_driver returns before these locals go.
    hooks.describe = [&report, port_text] {
        return " port=" + port_text + (report ? report->snapshot_fields() : std::string());
    };
    return tirelk::run_driver(program, variant, *use, opt.run, hooks);
}
