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
#include "app/options.h"
#include "sim/recording_file.h"
#include "sim/sim_port.h"
#include "sim/vcd_writer.h"
#include "variants/variant.h"

namespace {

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
    const auto opt = tirelk::parse_options(tirelk::ProgramKind::simulator, argc, argv, error);
    if (!opt) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    if (opt->help || opt->version) {
        const std::string text = opt->help ? tirelk::usage(tirelk::ProgramKind::simulator, program) : program + " " TIRELK_VERSION "\n";
        std::fputs(text.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    std::unique_ptr<tirelk::RecordingFile> trace, vcd_file;
    if (!opt->trace_path.empty() && !(trace = tirelk::RecordingFile::create("trace", opt->trace_path, error))) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    if (!opt->vcd_path.empty() && trace && trace->is(opt->vcd_path)) {
        std::fprintf(stderr, "%s: --trace and --vcd name the same file '%s'\n", program.c_str(),
                     opt->vcd_path.c_str());
        return 2;
    }
    if (!opt->vcd_path.empty() && !(vcd_file = tirelk::RecordingFile::create("VCD", opt->vcd_path, error))) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }

    tirelk::SimPort port(opt->port_init, trace ? trace->file() : nullptr, t0);
    std::unique_ptr<tirelk::BoardModel> board;
    std::string board_lines;
    if (opt->board) {
        board = std::make_unique<tirelk::BoardModel>(tirelk::board_for(variant), opt->port_init);
        // Kept until the re-tune is done: nothing is written to standard error
        // while a frame or the transfer pulse is on the lines.
        board->on_transfer = [&board_lines](const tirelk::BoardModel& m) { board_lines += m.report() + "\n"; };
        port.add_listener([&board](uint8_t value, int64_t) { board->on_write(value); });
    }
    std::unique_ptr<tirelk::VcdWriter> vcd;
    if (vcd_file) {
        vcd = std::make_unique<tirelk::VcdWriter>(vcd_file->file(), opt->port_init);
        port.add_listener([&vcd](uint8_t value, int64_t ns) { vcd->on_write(value, ns); });
    }
    auto flush = [&] {
        for (tirelk::RecordingFile* f : {trace.get(), vcd_file.get()})
            if (f)
                f->flush();
    };
    // Every way out says whether the recordings are complete: a normal end,
    // a signal, a lost port.
    auto finish = [&] {
        if (vcd)
            vcd->finish(tirelk::monotonic_ns() - t0);
        bool complete = true;
        for (tirelk::RecordingFile* f : {trace.get(), vcd_file.get()})
            if (f && !f->check(program))
                complete = false;
        return complete;
    };
    tirelk::add_exit_cleanup([&] { finish(); });
    tirelk::DriverHooks hooks;
    hooks.before_wait = flush;
    if (opt->board)
        hooks.after_retune = [&board_lines](const tirelk::Synth& s, double MHz, int16_t fail) {
            if (fail)
                board_lines += refused_report(s, MHz) + "\n";
            std::fputs(board_lines.c_str(), stderr);
            board_lines.clear();
        };
    hooks.rigctl = opt->rigctl;
    hooks.scpi = opt->scpi;
    const int status = tirelk::run_driver(program, variant, port, hooks);
    // A recording that could not be written completely is a failed run.
    const int result = finish() ? status : 1;
    return result;
}
