// Network sets noted on standard error at an interactive console: at most
// one note a second, the rest folded into the next (a client that sets every
// few milliseconds, as Doppler tracking does, would otherwise scroll the
// console's own work away). A note that waits is shown by the program's wait
// when its second is up.
#pragma once

#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

#include "process/waiter.h"
#include "terminal/stdin_host.h"

namespace tirelk {

class NoteThrottle {
public:
    NoteThrottle(const std::string& program, StdinHost& console) : program_(program), console_(console) {}

    // A set done ("set 700.000000MHz"), inside the console's outside-output
    // brackets: shown now, or kept for when its second is up.
    void note(const std::string& what);
    // A note that waited for its second, shown with the line being typed
    // drawn again after it.
    void show_pending();
    // ns until a waiting note is due, -1 for none.
    int64_t due_ns() const;

private:
    static constexpr int64_t interval_ns = 1000000000;
    void print_pending();

    std::string program_;
    StdinHost& console_;
    std::string pending_;    // the latest note not shown yet
    int pending_count_ = 0;  // sets it stands for
    int64_t next_ns_ = 0;
};

// Shows the throttle's waiting note when its second is up.
class NoteTimer : public WaitSource {
public:
    explicit NoteTimer(NoteThrottle& n) : n_(n) {}
    bool active() const override { return false; }  // keeps no service alive on its own
    void add_pollfds(std::vector<pollfd>&) const override {}
    int64_t timeout_ns() const override { return n_.due_ns(); }
    void serve(const pollfd*, size_t, int64_t) override
    {
        if (n_.due_ns() == 0)
            n_.show_pending();
    }

private:
    NoteThrottle& n_;
};

}  // namespace tirelk
