// The portmapper (RPC program 100000, version 2: RFC 1833), through which a
// VXI-11 client finds the core channel's port: the system's own (rpcbind)
// when one runs, the mapping registered there for the run; otherwise this
// program answers on port 111 itself, over TCP and UDP (the broadcast
// `lxi discover` sends), for its own programs only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/onc_rpc.h"
#include "net/session.h"

namespace tirelk {

constexpr uint32_t portmap_program = 100000;
constexpr uint32_t portmap_version = 2;
constexpr uint16_t portmap_port = 111;
constexpr uint32_t ip_proto_tcp = 6, ip_proto_udp = 17;

struct PortMapping {
    uint32_t prog, vers, prot;
    uint16_t port;
};

// The programs a protocol's ports serve, for the portmapper to tell; the
// registration with the system's portmapper undone when they close.
struct RpcPorts : PortShared {
    ~RpcPorts() override;
    std::vector<PortMapping> mappings;
    bool registered = false;  // with the system's portmapper
};

// The reply to one portmapper call, or false for none (CALLIT, which a
// portmapper leaves unanswered when it cannot make the call).
bool portmap_answer(const RpcPorts& ports, const RpcCall& call, std::string& reply);

// One connection to the program's own portmapper.
class PortmapSession : public RpcSession {
public:
    explicit PortmapSession(const PortContext& port);

protected:
    Answer answer(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns) override;
    std::span<const RpcProgram> programs() const override;

private:
    std::shared_ptr<RpcPorts> ports_;
};

// One datagram to it: the reply datagram, empty for none.
std::string portmap_datagram(const PortContext& port, std::string_view request);

// Whether the system's portmapper runs (its local socket answers).
bool system_portmapper_runs();
// Registers the TCP mappings with it; false with error one line.
bool register_with_system(RpcPorts& ports, std::string& error);

}  // namespace tirelk
