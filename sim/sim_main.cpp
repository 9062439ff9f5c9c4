// tirelku-sim / tirelkv-sim: the driver on a simulated parallel port, with an
// optional model of the boards and a waveform of the port's lines. The
// variant comes from the build (TIRELK_VARIANT).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/driver.h"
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
    if (opt->help) {
        std::fputs(tirelk::sim_usage(program).c_str(), stdout);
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
    const int status = tirelk::run_driver(variant, port, flush);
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
