// The port backend table: one row per way a real program reaches the boards'
// lines, the first also serving the programs without --port. A new backend is
// its own file and a row here.
#include "port/backend.h"

#include "port/gpio.h"
#include "port/parallel.h"
#ifdef TIRELK_HAVE_FTDI
#include "port/ftdi.h"
#endif

namespace tirelk {

namespace {

constexpr PortBackend table[] = {
    parallel_backend,
    gpio_backend,
#ifdef TIRELK_HAVE_FTDI
    ftdi_backend,
#endif
};

}  // namespace

std::span<const PortBackend> port_backends() { return table; }

}  // namespace tirelk
