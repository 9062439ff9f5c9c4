// The protocol table.
#include "net/protocols.h"

#include "net/rigctl.h"
#include "net/scpi.h"
#ifdef TIRELK_PANEL
#include "net/panel.h"
#endif

namespace tirelk {

namespace {

// A line protocol's session: its commands on the shared line framing.
template <typename P>
std::unique_ptr<Session> make_lines(Controller& c, const PortContext&)
{
    return std::make_unique<LineSession>(std::make_unique<P>(c));
}

constexpr Protocol table[] = {
    {"rigctl", "--rigctl",
     " [ADDR:]PORT  serve Hamlib's NET rigctl protocol (rigctl -m 2,\n"
     "                  gpredict, WSJT-X) on that TCP port; ADDR defaults to\n"
     "                  127.0.0.1, [::1] for IPv6, port 0 picks a free one\n",
     make_lines<RigctlSession>},
    {"scpi", "--scpi", " [ADDR:]PORT    serve SCPI on a raw TCP socket (pyvisa, lab scripts)\n",
     make_lines<ScpiSession>},
#ifdef TIRELK_PANEL
    {"http", "--http",
     " [ADDR:]PORT    serve the browser panel (the URL to open is printed;\n"
     "                  off loopback it holds a token the page must give)\n",
     [](Controller& c, const PortContext& port) -> std::unique_ptr<Session> {
         return std::make_unique<PanelSession>(c, port);
     },
     panel_announce, panel_options, panel_prepare},
#endif
};

}  // namespace

std::span<const Protocol> protocols() { return table; }

}  // namespace tirelk
