// tirelku / tirelkv: the driver on the PC's parallel port. The variant, the
// port address and the access method come from the build.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/driver.h"
#include "platform/hw_port.h"
#include "platform/paced_port.h"
#include "platform/signals.h"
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

// The program takes no arguments, reads no environment and no files of its
// own: everything it needs is built in.
int main(int, char**)
{
    const tirelk::Variant& variant = TIRELK_VARIANT;
    tirelk::HwConfig cfg;
    cfg.lpt_base = TIRELK_LPT_BASE;
    cfg.method = tirelk::PortMethod::TIRELK_PORT_METHOD;
    cfg.program = variant.program;
    cfg.on_lost = [&cfg](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s: %s\n", cfg.program.c_str(), line.c_str());
        tirelk::exit_with_cleanup(1);
    };

    std::string error;
    std::unique_ptr<tirelk::Port> port = tirelk::open_hw_port(tirelk::real_sys(), cfg, error);
    if (!port) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    std::string why;
    if (!tirelk::drop_privileges(why)) {
        std::fprintf(stderr, "%s: %s\n", cfg.program.c_str(), why.c_str());
        return 1;
    }
    tirelk::Port* use = port.get();
    std::unique_ptr<tirelk::PacedPort> paced;
    if (TIRELK_WRITE_PACING_NS > 0) {
        paced = std::make_unique<tirelk::PacedPort>(*port, TIRELK_WRITE_PACING_NS);
        use = paced.get();
    }
    return tirelk::run_driver(variant.program, variant, *use, {});
}
