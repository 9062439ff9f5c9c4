// tirelku-sim / tirelkv-sim: the driver on a simulated parallel port. The
// variant comes from the build (TIRELK_VARIANT).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/driver.h"
#include "sim/options.h"
#include "sim/sim_port.h"
#include "variants/variant.h"

int main(int argc, char** argv)
{
    const int64_t t0 = tirelk::monotonic_ns();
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
    if (!opt->trace_path.empty()) {
        trace = std::fopen(opt->trace_path.c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "%s: cannot create trace file '%s': %s\n", program.c_str(),
                         opt->trace_path.c_str(), std::strerror(errno));
            return 2;
        }
        // Large buffer: the trace is written at port speed and flushed
        // whenever the program waits for input.
        std::setvbuf(trace, nullptr, _IOFBF, 1 << 16);
    }
    tirelk::SimPort port(opt->port_init, trace, t0);
    const int status = tirelk::run_driver(TIRELK_VARIANT, port, [&port] { port.flush(); });
    if (trace)
        std::fclose(trace);
    return status;
}
