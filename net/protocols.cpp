// The protocol table.
#include "net/protocols.h"

#include "net/rigctl.h"
#include "net/scpi.h"
#ifdef TIRELK_PANEL
#include "net/panel.h"
#endif
#ifdef TIRELK_VXI11
#include "net/portmapper.h"
#include "net/vxi11.h"
#endif

namespace tirelk {

namespace {

// A line protocol's session: its commands on the shared line framing.
template <typename P>
std::unique_ptr<Session> make_lines(Controller& c, const PortContext&)
{
    return std::make_unique<LineSession>(std::make_unique<P>(c));
}

#ifdef TIRELK_VXI11
// VXI-11's other ports: the abort channel on a free port, and port 111's
// portmapper when the system runs none.
constexpr Protocol vxi11_abort = {
    "vxi11-abort", nullptr, "",
    [](Controller&, const PortContext& port) -> std::unique_ptr<Session> {
        return std::make_unique<Vxi11AbortSession>(port);
    },
    nullptr, {}, vxi11_abort_prepare};
constexpr Protocol portmapper = {
    "portmapper", nullptr, "",
    [](Controller&, const PortContext& port) -> std::unique_ptr<Session> {
        return std::make_unique<PortmapSession>(port);
    },
    nullptr, {}, nullptr, {}, portmap_datagram};
constexpr Companion vxi11_companions[] = {
    {&vxi11_abort, 0, false},
    {&portmapper, portmap_port, true, vxi11_portmapper_wanted,
     " (port 111 takes root or CAP_NET_BIND_SERVICE; or run the system's portmapper, rpcbind)"},
};
#endif

// How the rows' ports are announced (LXI's DNS-SD conventions). rigctl has
// no service type a client browses for.
constexpr DnsSdType scpi_dns_sd[] = {{"_scpi-raw._tcp"}};
constexpr DnsSdType panel_dns_sd[] = {{"_lxi._tcp", 0, "lxi"}, {"_http._tcp", 0, "path=/\n"}};
// VXI-11 is found through the portmapper: its port is announced.
constexpr DnsSdType vxi11_dns_sd[] = {{"_vxi-11._tcp", 111}};

constexpr Protocol table[] = {
    {"rigctl", "--rigctl",
     " [ADDR:]PORT  serve Hamlib's NET rigctl protocol (rigctl -m 2,\n"
     "                  gpredict, WSJT-X) on that TCP port; ADDR defaults to\n"
     "                  127.0.0.1, [::1] for IPv6, port 0 picks a free one\n",
     make_lines<RigctlSession>},
    {"scpi", "--scpi", " [ADDR:]PORT    serve SCPI on a raw TCP socket (pyvisa, lab scripts)\n",
     make_lines<ScpiSession>, nullptr, {}, nullptr, {}, nullptr, scpi_dns_sd},
#ifdef TIRELK_PANEL
    {"http", "--http",
     " [ADDR:]PORT    serve the browser panel (the URL to open is printed;\n"
     "                  off loopback it holds a token the page must give)\n",
     [](Controller& c, const PortContext& port) -> std::unique_ptr<Session> {
         return std::make_unique<PanelSession>(c, port);
     },
     panel_announce, panel_options, panel_prepare, {}, nullptr, panel_dns_sd},
#endif
#ifdef TIRELK_VXI11
    {"vxi11", "--vxi11",
     " [ADDR:]PORT   serve VXI-11 (pyvisa's TCPIP::HOST::INSTR, lxi-tools),\n"
     "                  its core channel on that port (0: a free one, which\n"
     "                  the portmapper tells); registered with the system's\n"
     "                  portmapper (rpcbind) when it runs, else this program\n"
     "                  answers port 111 itself (root or CAP_NET_BIND_SERVICE)\n",
     [](Controller& c, const PortContext& port) -> std::unique_ptr<Session> {
         return std::make_unique<Vxi11Session>(c, port);
     },
     nullptr, {}, vxi11_prepare, vxi11_companions, nullptr, vxi11_dns_sd},
#endif
};

}  // namespace

std::span<const Protocol> protocols() { return table; }

}  // namespace tirelk
