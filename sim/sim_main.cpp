// tirelku-sim / tirelkv-sim: the driver on a simulated parallel port, with an
// optional model of the boards and a waveform of the port's lines. The
// variant comes from the build (TIRELK_VARIANT).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/driver.h"
#include "plan/plan.h"
#include "platform/signals.h"
#include "sim/board_model.h"
#include "sim/options.h"
#include "sim/sim_port.h"
#include "sim/vcd_writer.h"
#include "variants/variant.h"

namespace {

std::FILE* create(const std::string& program, const char* what, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot create %s file '%s': %s\n", program.c_str(), what, path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    // Large buffer: written at port speed, flushed whenever the program waits
    // for input.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}

// Nothing reaches the boards for a refused request, so the board model cannot
// show it; the driver says what it would not send.
std::string refused_report(const tirelk::Synth& s, double MHz)
{
    const tirelk::TuningRange range = tirelk::tuning_range(s);
    char buf[1200];  // three %f values of up to 316 characters each
    int n = std::snprintf(buf, sizeof buf, "board: refused request=%.6fMHz N=%s accepted=", MHz,
                          tirelk::N_text(tirelk::rounded_N(s.set, MHz)).c_str());
    const size_t at = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1);
    if (range.empty)
        std::snprintf(buf + at, sizeof buf - at, "none");
    else
        std::snprintf(buf + at, sizeof buf - at, "%.6f..%.6fMHz", range.min_MHz, range.max_MHz);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t t0 = tirelk::monotonic_ns();
    const tirelk::Variant& variant = TIRELK_VARIANT;
    std::string program = argc > 0 ? argv[0] : "tirelk-sim";
    if (const auto slash = program.rfind('/'); slash != std::string::npos)
        program = program.substr(slash + 1);

    std::string error;
    const auto opt = tirelk::parse_sim_options(argc, argv, error);
    if (!opt) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    if (opt->help || opt->version) {
        const std::string text = opt->help ? tirelk::sim_usage(program) : program + " " TIRELK_VERSION "\n";
        std::fputs(text.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    std::FILE* trace = nullptr;
    std::FILE* vcd_file = nullptr;
    if (!opt->trace_path.empty() && !(trace = create(program, "trace", opt->trace_path)))
        return 2;
    if (!opt->vcd_path.empty() && !(vcd_file = create(program, "VCD", opt->vcd_path)))
        return 2;

    tirelk::SimPort port(opt->port_init, trace, t0);
    std::unique_ptr<tirelk::BoardModel> board;
    if (opt->board) {
        board = std::make_unique<tirelk::BoardModel>(tirelk::board_for(variant), opt->port_init);
        board->on_transfer = [](const tirelk::BoardModel& m) { std::fprintf(stderr, "%s\n", m.report().c_str()); };
        port.add_listener([&board](uint8_t value, int64_t) { board->on_write(value); });
    }
    std::unique_ptr<tirelk::VcdWriter> vcd;
    if (vcd_file) {
        vcd = std::make_unique<tirelk::VcdWriter>(vcd_file, opt->port_init);
        port.add_listener([&vcd](uint8_t value, int64_t ns) { vcd->on_write(value, ns); });
    }
    auto flush = [&] {
        port.flush();
        if (vcd)
            vcd->flush();
    };
    auto finish = [&] {
        if (vcd)
            vcd->finish(tirelk::monotonic_ns() - t0);
        flush();
    };
    tirelk::add_exit_cleanup(finish);
    tirelk::DriverHooks hooks;
    hooks.before_wait = flush;
    if (opt->board)
        hooks.refused = [](const tirelk::Synth& s, double MHz) {
            std::fprintf(stderr, "%s\n", refused_report(s, MHz).c_str());
        };
    const int status = tirelk::run_driver(variant, port, hooks);
    finish();
    // A recording that could not be written completely is a failed run.
    int result = status;
    for (auto [file, what] : {std::pair{trace, "trace"}, std::pair{vcd_file, "VCD"}}) {
        if (file && (std::ferror(file) || std::fclose(file) != 0)) {
            std::fprintf(stderr, "%s: writing the %s file failed\n", program.c_str(), what);
            result = 1;
        }
    }
    return result;
}
