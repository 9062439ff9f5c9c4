// DNS-SD through the computer's avahi-daemon: the ports that listen beyond
// loopback announced under the service types their rows name (LXI's
// conventions: _lxi._tcp and _http._tcp for the panel, _scpi-raw._tcp,
// _vxi-11._tcp on the portmapper's port), as one instance named after the
// instrument and this computer; withdrawn when the program ends. Without a
// daemon, one note: they are announced once it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include "net/avahi_wait.h"
#include "net/protocols.h"

namespace tirelk {

struct DnsSdService {
    std::string type;  // "_scpi-raw._tcp"
    uint16_t port;
    std::vector<std::string> txt;  // "key=value"
};

constexpr int dns_sd_retry_s = 5;

class DnsSdAnnouncer {
public:
    using Note = std::function<void(const std::string&)>;
    DnsSdAnnouncer(std::string name, std::vector<DnsSdService> services, Note note);
    ~DnsSdAnnouncer();
    DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
    DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

    // Connects to the daemon; without one (or without the system's D-Bus)
    // it notes so once and tries again every dns_sd_retry_s.
    void start();
    // To add to the program's wait.
    WaitSource& source() { return wait_; }
    // The instance name as announced (changed after a collision).
    const std::string& name() const { return name_; }

private:
    static void client_changed(AvahiClient* client, AvahiClientState state, void* self);
    static void group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    static void retry(AvahiTimeout* t, void* self);
    void publish(AvahiClient* client);
    void rename();
    // The one note of a failure that ends the announcements.
    void not_announced(int err);

    AvahiWait wait_;
    std::string name_;
    std::vector<DnsSdService> services_;
    Note note_;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool said_waiting_ = false;
    AvahiTimeout* retry_ = nullptr;
};

// The services the listening ports stand for, from the rows' DNS-SD types.
std::vector<DnsSdService> dns_sd_services(const std::vector<ListeningPort>& ports, const std::string& identity);
// "tirelk TIRELK-U on HOST", from the identity's first two fields.
std::string dns_sd_name(const std::string& identity, const std::string& host);

}  // namespace tirelk
