// tirelku-sim / tirelkv-sim: the driver on a simulated parallel port, with a
// trace, an optional report from the model of the boards and a waveform of
// the port's lines. The variant comes from the build (TIRELK_VARIANT).
#include <cstdio>
#include <memory>
#include <string>

#include "app/options.h"
#include "process/clock.h"
#include "app/driver.h"
#include "process/signals.h"
#include "sim/board_model.h"
#include "app/board_report.h"
#include "sim/recording_file.h"
#include "sim/sim_port.h"
#include "sim/vcd_writer.h"
#include "variants/variant.h"

int main(int argc, char** argv)
{
    const int64_t t0 = tirelk::monotonic_ns();
    const tirelk::Variant& variant = TIRELK_VARIANT;
    std::string program = argc > 0 ? argv[0] : "tirelk-sim";
    if (const auto slash = program.rfind('/'); slash != std::string::npos)
        program = program.substr(slash + 1);

    tirelk::Options opt;
    if (const int status = tirelk::read_command_line(tirelk::ProgramKind::simulator, program, argc, argv, opt);
        status >= 0)
        return status;
    // Everything that can be checked is checked before a recording file is
    // emptied: a refused run leaves the files it names as they were.
    std::string error;
    std::unique_ptr<tirelk::RecordingFile> trace, vcd_file;
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
        for (tirelk::RecordingFile* f : {trace.get(), vcd_file.get()})
            if (f)
                f->discard();
        return 2;
    };
    if (!opt.trace_path.empty() && !(trace = tirelk::RecordingFile::open("trace", opt.trace_path, error)))
        return refuse(error);
    if (!opt.vcd_path.empty() && !(vcd_file = tirelk::RecordingFile::open("VCD", opt.vcd_path, error)))
        return refuse(error);
    if (trace && vcd_file && trace->same_file(*vcd_file))
        return refuse("--trace and --vcd name the same file '" + opt.vcd_path + "'");

    tirelk::SimPort port(opt.port_init, trace ? trace->file() : nullptr, t0);
    const auto model = tirelk::board_for(variant);
    if (opt.board && !model)
        return refuse("--board: no model of this variant's board");
    // The model runs whenever something reads it: --board prints its lines,
    // the network's snapshot says what it makes. Otherwise a write costs
    // only the latch.
    std::unique_ptr<tirelk::BoardReport> board;
    if (model && (opt.board || tirelk::listens(opt.run))) {
        board = std::make_unique<tirelk::BoardReport>(*model, opt.board);
        board->start(opt.port_init);
        port.add_level_listener([&board](uint8_t value) { board->on_write(value); });
    }
    std::unique_ptr<tirelk::VcdWriter> vcd;
    if (vcd_file)
        port.add_listener([&vcd](uint8_t value, int64_t ns) { vcd->on_write(value, ns); });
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
    hooks.before_start = [&] {
        for (tirelk::RecordingFile* f : {trace.get(), vcd_file.get()})
            if (f)
                f->start();
        if (vcd_file)
            vcd = std::make_unique<tirelk::VcdWriter>(vcd_file->file(), opt.port_init);
    };
    hooks.on_refused = [&] {
        for (tirelk::RecordingFile* f : {trace.get(), vcd_file.get()})
            if (f)
                f->discard();
    };
    hooks.before_wait = flush;
    if (board)
        hooks.after_retune = [&board](const tirelk::Synth& s, double MHz, int16_t fail) {
            board->after_retune(s, MHz, fail);
        };
    hooks.describe = [&board] { return " port=sim" + (board ? board->snapshot_fields() : std::string()); };
    const int status = tirelk::run_driver(program, variant, port, opt.run, hooks);
    // A recording that could not be written completely is a failed run.
    const int result = finish() ? status : 1;
    return result;
}
