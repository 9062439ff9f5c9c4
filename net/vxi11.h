// VXI-11, the LAN instruments' RPC protocol (what pyvisa's and the vendors'
// TCPIP::HOST::INSTR and lxi-tools open): the core channel, where a
// controller creates links to the instrument ("inst0") and moves its
// messages, reads the status byte, triggers, clears and locks; and the
// abort channel, which ends a link's call that waits. Every link is an SCPI
// session of its own, with its own status model and error queue.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "net/controller.h"
#include "net/line_session.h"
#include "net/onc_rpc.h"
#include "net/portmapper.h"
#include "net/protocols.h"
#include "net/scpi.h"

namespace tirelk {

constexpr uint32_t vxi11_core_program = 0x0607AF;
constexpr uint32_t vxi11_abort_program = 0x0607B0;
constexpr uint32_t vxi11_version = 1;
constexpr uint32_t vxi11_recv_max = 16 * 1024;  // a device_write's data, at most (create_link says so)
constexpr size_t vxi11_links_max = 16;          // links of one connection
constexpr size_t vxi11_input_max = 16 * 1024;   // a link's commands not yet run: a write waits beyond

struct Vxi11Link;

// The instrument as its links share it: which link holds the lock, the
// links by number (for the abort channel), the abort channel's port; the
// core channel's mapping for the portmapper.
struct Vxi11Device : RpcPorts {
    uint16_t abort_port = 0;
    int32_t next_lid = 0;
    int32_t lock_holder = -1;  // none
    std::map<int32_t, Vxi11Link*> links;
};

struct Vxi11Link {
    int32_t lid = 0;
    ScpiSession* scpi = nullptr;  // owned by lines
    std::unique_ptr<LineSession> lines;
    std::string in;                // what device_write gave that has not run
    std::deque<std::string> out;   // response messages not yet read
    size_t out_at = 0;             // bytes of the first already read
    bool in_call = false;          // a call of this link waits
    bool aborted = false;          // device_abort ended it
};

class Vxi11Session : public RpcSession {
public:
    Vxi11Session(Controller& c, const PortContext& port);
    ~Vxi11Session() override;
    Vxi11Session(const Vxi11Session&) = delete;
    Vxi11Session& operator=(const Vxi11Session&) = delete;

protected:
    Answer answer(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns) override;
    std::span<const RpcProgram> programs() const override;
    bool ready() override;
    void tick(int64_t until_ns) override;
    bool busy() override;

private:
    // What a waiting call waits for.
    struct Wait {
        bool active = false;
        Vxi11Link* link = nullptr;  // none for a create_link that waits for the lock
        bool lock = false;    // the lock held by another link to be released
        bool output = false;  // a response to read
        bool room = false;    // the link's commands to run
    };
    Answer create_link(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns);
    Answer device_write(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns);
    Answer device_read(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns);
    // readstb, trigger, clear, remote, local: the generic parameters.
    Answer generic(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns);
    Answer device_lock(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns);
    std::string link_call(const RpcCall& call);  // unlock, destroy_link
    // Whether the lock keeps link out: with waitlock it waits up to
    // lock_ms from since_ns (wait, wake_ns set), else error 11 at once.
    enum class Lock { free, wait, refused };
    // What every call on a link checks first: the link, an abort of its
    // call, the lock. go: carry it out; wait (wake_ns set); answer with
    // error.
    enum class Start { go, wait, answer };
    Start start_call(long lid, long flags, unsigned long lock_ms, int64_t since_ns, int64_t& wake_ns, Vxi11Link*& link,
                     long& error);
    Lock lock_state(Vxi11Link& link, int32_t flags, uint32_t lock_ms, int64_t since_ns, int64_t& wake_ns);
    Vxi11Link* find(int32_t lid);
    void pump(Vxi11Link& link, int64_t until_ns);
    void destroy(int32_t lid);
    void wait_for(Vxi11Link* link, bool lock, bool output, bool room);

    Controller& c_;
    std::shared_ptr<Vxi11Device> dev_;
    std::map<int32_t, std::unique_ptr<Vxi11Link>> links_;
    Wait wait_;
};

// The core channel's row: the device its channels share, the core
// channel's mapping for the portmapper.
bool vxi11_prepare(PortContext& port, const PortSettings& settings, std::string& error);
// The abort channel's port, for create_link to give.
bool vxi11_abort_prepare(PortContext& port, const PortSettings& settings, std::string& error);
// The program's own portmapper is opened unless the system's runs: then
// the core channel is registered there instead.
bool vxi11_portmapper_wanted(PortContext& main, std::string& note, std::string& error);

// The abort channel: device_abort ends the named link's waiting call.
class Vxi11AbortSession : public RpcSession {
public:
    explicit Vxi11AbortSession(const PortContext& port);

protected:
    Answer answer(const RpcCall& call, int64_t since_ns, std::string& reply, int64_t& wake_ns) override;
    std::span<const RpcProgram> programs() const override;

private:
    std::shared_ptr<Vxi11Device> dev_;
};

}  // namespace tirelk
