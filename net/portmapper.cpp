// The portmapper's answers, and the registration with the system's one.
#include "net/portmapper.h"

#include <netconfig.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_clnt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "process/signals.h"

namespace tirelk {

namespace {

constexpr uint32_t proc_null = 0, proc_set = 1, proc_unset = 2, proc_getport = 3, proc_dump = 4, proc_callit = 5;
constexpr RpcProgram served[] = {{portmap_program, portmap_version, portmap_version}};
// Where rpcbind takes local calls (and registrations).
constexpr const char* rpcbind_socket = "/run/rpcbind.sock";

// The mappings it tells: its own on both transports, then the ports'.
std::vector<PortMapping> all_mappings(const RpcPorts& ports)
{
    std::vector<PortMapping> all{{portmap_program, portmap_version, ip_proto_tcp, portmap_port},
                                 {portmap_program, portmap_version, ip_proto_udp, portmap_port}};
    all.insert(all.end(), ports.mappings.begin(), ports.mappings.end());
    return all;
}

// One TCP mapping with rpcbind, at every address of the port, as
// pmap_set makes it (whose address buffer libtirpc does not free).
bool register_mapping(const PortMapping& m)
{
    netconfig* tcp = getnetconfigent("tcp");
    if (!tcp)
        return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m.port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    netbuf address{sizeof any, sizeof any, &any};
    const bool ok = rpcb_set(m.prog, m.vers, tcp, &address);
    freenetconfigent(tcp);
    return ok;
}

}  // namespace

RpcPorts::~RpcPorts()
{
    if (registered)
        for (const PortMapping& m : mappings)
            pmap_unset(m.prog, m.vers);
}

bool portmap_answer(const RpcPorts& ports, const RpcCall& call, std::string& reply)
{
    switch (call.proc) {
    case proc_null:
        reply = rpc_success(call.xid, {});
        return true;
    case proc_set:
    case proc_unset: {
        // Other programs register with the system's portmapper, not here.
        bool_t no = FALSE;
        reply = rpc_success(call.xid, xdr_encoded(xdr_bool, no));
        return true;
    }
    case proc_getport: {
        Decoded<pmap> q(xdr_pmap);
        if (!q.decode(call.args)) {
            reply = rpc_error(call.xid, RpcAccept::garbage_args);
            return true;
        }
        u_long port = 0;  // not registered
        for (const PortMapping& m : all_mappings(ports))
            if (m.prog == q.value.pm_prog && m.vers == q.value.pm_vers && m.prot == q.value.pm_prot)
                port = m.port;
        reply = rpc_success(call.xid, xdr_encoded(xdr_u_long, port));
        return true;
    }
    case proc_dump: {
        const std::vector<PortMapping> all = all_mappings(ports);
        std::vector<pmaplist> list(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            list[i].pml_map = {all[i].prog, all[i].vers, all[i].prot, all[i].port};
            list[i].pml_next = i + 1 < all.size() ? &list[i + 1] : nullptr;
        }
        pmaplist* head = list.data();
        reply = rpc_success(call.xid, xdr_encoded(xdr_pmaplist, head, 24 * all.size()));
        return true;
    }
    case proc_callit:
        return false;  // it makes no calls for others: silent, as the protocol says
    default:
        reply = rpc_error(call.xid, RpcAccept::proc_unavail);
        return true;
    }
}

PortmapSession::PortmapSession(const PortContext& port) : ports_(std::static_pointer_cast<RpcPorts>(port.shared)) {}

std::span<const RpcProgram> PortmapSession::programs() const { return served; }

RpcSession::Answer PortmapSession::answer(const RpcCall& call, int64_t, std::string& reply, int64_t&)
{
    if (!portmap_answer(*ports_, call, reply))
        reply = rpc_error(call.xid, RpcAccept::proc_unavail);
    return Answer::done;
}

std::string portmap_datagram(const PortContext& port, std::string_view request)
{
    RpcCall call;
    const CallParse parsed = parse_call(request, call);
    if (parsed == CallParse::not_a_call)
        return {};
    if (std::string refusal = rpc_refusal(parsed, call, served); !refusal.empty())
        return refusal;
    std::string reply;
    return portmap_answer(*std::static_pointer_cast<RpcPorts>(port.shared), call, reply) ? reply : std::string();
}

bool system_portmapper_runs()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", rpcbind_socket);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return up;
}

bool register_with_system(RpcPorts& ports, std::string& error)
{
    for (const PortMapping& m : ports.mappings) {
        // A mapping left by an earlier run that ended without undoing it
        // would make the set fail.
        pmap_unset(m.prog, m.vers);
        if (!register_mapping(m)) {
            error = "the system's portmapper (rpcbind) refused to register program " + std::to_string(m.prog);
            return false;
        }
    }
    ports.registered = true;
    // A run ended by a signal undoes them too.
    std::vector<PortMapping> undo = ports.mappings;
    add_exit_cleanup([undo] {
        for (const PortMapping& m : undo)
            pmap_unset(m.prog, m.vers);
    });
    return true;
}

}  // namespace tirelk
