// The announcements: one entry group holding every service, renamed on a
// collision, published again when the daemon restarts.
#include "net/dns_sd.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

namespace tirelk {

namespace {

// Turns listening ports into service records and keeps them registered with the Avahi daemon
// through callbacks. start() makes the client, whose state changes arrive in client_changed; once
// the client runs, publish() fills and commits a single entry group, and the outcome comes back to
// group_changed. A name collision, met while adding or after the commit, leads to a rename and a
// new publish. The callbacks carry the announcer as their user pointer, so it must stay at one
// address while the client exists.
std::vector<std::string> txt_entries(const char* txt, const std::string& identity)
{
    std::vector<std::string> out;
    const std::string t = txt;
    if (t == "lxi") {
        // LXI's keys for the instrument behind _lxi._tcp.
        const std::vector<std::string> f = identity_fields(identity);
        return {"txtvers=1", "Manufacturer=" + f[0], "Model=" + f[1], "SerialNumber=" + f[2],
                "FirmwareVersion=" + f[3]};
    }
    // "a=1\nb=2" gives two entries. For the last one end is npos, and substr cuts the oversized
    // length to what is left. A newline at the very end adds no entry, but an empty line in the
    // middle gives an empty one.
    for (size_t at = 0; at < t.size();) {
        const size_t end = t.find('\n', at);
        out.push_back(t.substr(at, end - at));
        at = end == std::string::npos ? t.size() : end + 1;
    }
    return out;
}

}  // namespace

std::vector<DnsSdService> dns_sd_services(const std::vector<ListeningPort>& ports, const std::string& identity)
{
    std::vector<DnsSdService> out;
    for (const ListeningPort& p : ports) {
        if (p.loopback)
            continue;  // nobody elsewhere could connect
        // One port can give several services, or none when its row names no types. A port number
        // in the type wins over the listening one; 0 there means the port that listens.
        for (const DnsSdType& t : p.protocol->dns_sd)
            out.push_back({t.type, t.port ? t.port : p.port, txt_entries(t.txt, identity)});
    }
    return out;
}

std::string dns_sd_name(const std::string& identity, const std::string& host)
{
    // identity_fields pads its result to four entries, so f[1] exists even for an identity without
    // a comma.
    const std::vector<std::string> f = identity_fields(identity);
    return f[0] + " " + f[1] + " on " + host;
}

DnsSdAnnouncer::DnsSdAnnouncer(std::string name, std::vector<DnsSdService> services, Note note)
    : name_(std::move(name)), services_(std::move(services)), note_(std::move(note))
{
}

// The entry group belongs to the client and is freed with it, so group_ needs no call of its own.
// wait_ is a member and outlives this body: the client can still remove its watches and timeouts
// from it.
DnsSdAnnouncer::~DnsSdAnnouncer()
{
    // Freeing the client withdraws what it announced.
    if (client_)
        avahi_client_free(client_);
}

void DnsSdAnnouncer::start()
{
    int err = 0;
    // With a bus but no daemon, the client waits for the daemon by itself;
    // without the bus it cannot be made, and is made again later.
    client_ = avahi_client_new(wait_.api(), AVAHI_CLIENT_NO_FAIL, client_changed, this, &err);
    if (client_)
        return;
    // client_changed sets and tests the same flag, so the operator reads one waiting note
    // whichever of the two places finds the daemon missing first.
    if (!said_waiting_)
        note_(std::string("DNS-SD: ") + avahi_strerror(err) + ": the ports are announced once avahi-daemon runs");
    said_waiting_ = true;
    timeval when{};
    avahi_elapse_time(&when, dns_sd_retry_s * 1000, 0);
    // The timeout is made once and then set again for each further attempt, as it fires once per
    // setting. A successful attempt returns above and leaves it unset.
    if (!retry_)
        retry_ = wait_.api()->timeout_new(wait_.api(), &when, retry, this);
    else
        wait_.api()->timeout_update(retry_, &when);
}

void DnsSdAnnouncer::retry(AvahiTimeout*, void* self) { static_cast<DnsSdAnnouncer*>(self)->start(); }

void DnsSdAnnouncer::client_changed(AvahiClient* client, AvahiClientState state, void* self)
{
    auto& a = *static_cast<DnsSdAnnouncer*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        a.publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is being settled: published again once
        // it runs.
        if (a.group_)
            avahi_entry_group_reset(a.group_);
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!a.said_waiting_)
            a.note_("DNS-SD: avahi-daemon is not running: the ports are announced once it runs");
        a.said_waiting_ = true;
        break;
    case AVAHI_CLIENT_FAILURE:
        // With NO_FAIL a lost daemon comes back as CONNECTING; anything else
        // ends the announcements, not the program.
        a.not_announced(avahi_client_errno(client));
        break;
    }
}

void DnsSdAnnouncer::group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
{
    auto& a = *static_cast<DnsSdAnnouncer*>(self);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        std::string what;
        for (const DnsSdService& s : a.services_)
            what += (what.empty() ? "" : ", ") + s.type + " " + std::to_string(s.port);
        a.note_("DNS-SD: announced \"" + a.name_ + "\" (" + what + ")");
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another instrument of the same name on the network: the next one
        // free ("... #2").
        a.rename();
        // The client comes from the group, and publish() empties the group before it adds the
        // services under the new name.
        a.publish(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        a.not_announced(avahi_client_errno(avahi_entry_group_get_client(group)));
    }
}

void DnsSdAnnouncer::not_announced(int err)
{
    note_(std::string("DNS-SD: ") + avahi_strerror(err) + ": the ports are not announced");
}

void DnsSdAnnouncer::rename()
{
    // Avahi returns a newly allocated string, copied into name_ before it is freed. Repeated calls
    // count on: "X" becomes "X #2", then "X #3".
    char* next = avahi_alternative_service_name(name_.c_str());
    name_ = next;
    avahi_free(next);
}

// The client is a parameter because Avahi may call client_changed from inside avahi_client_new,
// when start() has not stored client_ yet.
void DnsSdAnnouncer::publish(AvahiClient* client)
{
    if (!group_) {
        group_ = avahi_entry_group_new(client, group_changed, this);
        if (!group_) {
            not_announced(avahi_client_errno(client));
            return;
        }
    }
    // publish() can run more than once on the same group, so old entries are dropped first instead
    // of being added to.
    avahi_entry_group_reset(group_);
    for (;;) {
        int err = 0;
        for (const DnsSdService& s : services_) {
            AvahiStringList* txt = nullptr;
            for (const std::string& t : s.txt)
                txt = avahi_string_list_add(txt, t.c_str());
            err = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       static_cast<AvahiPublishFlags>(0), name_.c_str(),
                                                       s.type.c_str(), nullptr, nullptr, s.port, txt);
            // Freed before err is tested, so a failed add does not leak the list.
            avahi_string_list_free(txt);
            if (err < 0)
                break;
        }
        // The name is already taken on this computer. Services added before the collision still
        // bear the old name, so the group is emptied and the loop starts over with the first
        // service: all end up under one name.
        if (err == AVAHI_ERR_COLLISION) {
            avahi_entry_group_reset(group_);
            rename();
            continue;
        }
        if (err < 0) {
            not_announced(err);
            return;
        }
        break;
    }
    // Success here only means the request was accepted; whether the name holds on the network is
    // told later to group_changed.
    if (const int err = avahi_entry_group_commit(group_); err < 0)
        not_announced(err);
}

}  // namespace tirelk
