// The AvahiPoll calls, kept in plain lists; watches and timeouts freed by a
// callback are dropped after the serving that ran it.
#include "net/avahi_wait.h"

#include <algorithm>
#include <sys/time.h>

// The library's opaque types, as this poll implementation defines them.
struct AvahiWatch {
    int fd;
    AvahiWatchEvent events;
    // What poll reported; nonzero only while the callback runs.
    AvahiWatchEvent revents;
    AvahiWatchCallback callback;
    void* userdata;
    // Set when the library frees the watch; the memory stays until serve() ends, so pointers held
    // meanwhile remain usable.
    bool dead;
};

struct AvahiTimeout {
    bool enabled;
    timeval when;  // on the wall clock, as Avahi gives it
    AvahiTimeoutCallback callback;
    void* userdata;
    bool dead;
};

namespace tirelk {

namespace {

// Widened to 64 bits before multiplying, so the seconds cannot overflow a 32-bit type: 1 s and
// 500000 us give 1500000000.
int64_t wall_ns(const timeval& tv) { return int64_t{tv.tv_sec} * 1000000000 + int64_t{tv.tv_usec} * 1000; }

int64_t wall_now_ns()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return wall_ns(now);
}

}  // namespace

// Plain static functions, as the C table needs; the two that create objects find their AvahiWait
// through the table's userdata. The lists own each object by unique_ptr, so the raw pointer handed
// to the library stays good when a list grows.
struct AvahiWaitCalls {
    static AvahiWait& of(const AvahiPoll* api) { return *static_cast<AvahiWait*>(api->userdata); }

    static AvahiWatch* watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                 void* userdata)
    {
        auto w = std::make_unique<AvahiWatch>(AvahiWatch{fd, event, static_cast<AvahiWatchEvent>(0), callback, userdata, false});
        of(api).watches_.push_back(std::move(w));
        return of(api).watches_.back().get();
    }
    // Takes effect when add_pollfds() next builds the poll set.
    static void watch_update(AvahiWatch* w, AvahiWatchEvent event) { w->events = event; }
    static AvahiWatchEvent watch_get_events(AvahiWatch* w) { return w->revents; }
    static void watch_free(AvahiWatch* w) { w->dead = true; }

    static AvahiTimeout* timeout_new(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                     void* userdata)
    {
        // A null time makes a timeout that exists but stays off until timeout_update gives it one.
        auto t = std::make_unique<AvahiTimeout>(AvahiTimeout{tv != nullptr, tv ? *tv : timeval{}, callback, userdata, false});
        of(api).timeouts_.push_back(std::move(t));
        return of(api).timeouts_.back().get();
    }
    static void timeout_update(AvahiTimeout* t, const timeval* tv)
    {
        t->enabled = tv != nullptr;
        if (tv)
            t->when = *tv;
    }
    static void timeout_free(AvahiTimeout* t) { t->dead = true; }
};

AvahiWait::AvahiWait()
{
    // The table keeps this object's address, so the object must not move while the library uses
    // the table.
    api_.userdata = this;
    api_.watch_new = AvahiWaitCalls::watch_new;
    api_.watch_update = AvahiWaitCalls::watch_update;
    api_.watch_get_events = AvahiWaitCalls::watch_get_events;
    api_.watch_free = AvahiWaitCalls::watch_free;
    api_.timeout_new = AvahiWaitCalls::timeout_new;
    api_.timeout_update = AvahiWaitCalls::timeout_update;
    api_.timeout_free = AvahiWaitCalls::timeout_free;
}

// Defined here, where the watch and timeout types are complete, as deleting them requires.
AvahiWait::~AvahiWait() = default;

// Notes in polled_ which watch each appended entry belongs to; serve() must get those same
// entries, in this order, starting at the first one added here.
void AvahiWait::add_pollfds(std::vector<pollfd>& fds) const
{
    polled_.clear();
    for (const auto& w : watches_) {
        if (w->dead)
            continue;
        polled_.push_back(w.get());
        fds.push_back({w->fd, static_cast<short>(w->events), 0});
    }
}

// Time to the nearest enabled timeout: 0 if one is overdue, -1 if there is none. With 5 ms left on
// one and another 2 ms late, the result is 0.
int64_t AvahiWait::timeout_ns() const
{
    int64_t t = -1;
    const int64_t now = wall_now_ns();
    for (const auto& tm : timeouts_) {
        if (tm->dead || !tm->enabled)
            continue;
        const int64_t left = std::max<int64_t>(0, wall_ns(tm->when) - now);
        t = t < 0 || left < t ? left : t;
    }
    return t;
}

void AvahiWait::serve(const pollfd* fds, size_t n, int64_t /*until_ns*/)
{
    // Its callbacks are short (a D-Bus message read or written): no
    // deadline to keep.
    for (size_t i = 0; i < n && i < polled_.size(); ++i) {
        AvahiWatch* w = polled_[i];
        // A callback earlier in this loop may have freed this watch, so the flag is checked again
        // here.
        if (w->dead || fds[i].revents == 0)
            continue;
        // Stored before the call so that watch_get_events can answer from inside the callback.
        w->revents = static_cast<AvahiWatchEvent>(fds[i].revents);
        w->callback(w, w->fd, w->revents, w->userdata);
        w->revents = static_cast<AvahiWatchEvent>(0);
    }
    // A timeout runs once when due; its callback may set it again. The list
    // may grow meanwhile: by index.
    const int64_t now = wall_now_ns();
    // Measured against one reading of the clock, so a timeout that a callback sets for later than
    // that waits for the next serve().
    for (size_t i = 0; i < timeouts_.size(); ++i) {
        AvahiTimeout* t = timeouts_[i].get();
        if (t->dead || !t->enabled || wall_ns(t->when) > now)
            continue;
        // Switched off before the call; doing it afterwards would undo a new time set by the
        // callback.
        t->enabled = false;
        t->callback(t, t->userdata);
    }
    // Emptied first, as it points at watches the next line may delete. Nothing is erased until
    // both loops are done, since callbacks can free the very object being served.
    polled_.clear();
    std::erase_if(watches_, [](const auto& w) { return w->dead; });
    std::erase_if(timeouts_, [](const auto& t) { return t->dead; });
}

}  // namespace tirelk
