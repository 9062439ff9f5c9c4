// The program's one wait. Whatever must be served while the program waits
// (the network ports, the note timer) is a source added here; console input,
// the hop test's key poll and its dwells, line editing and output waiting for
// room all wait through it, so that no wait leaves a source unanswered. The
// exit signals are let in for exactly as long as the wait lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <vector>

namespace tirelk {

struct WaitSource {
    virtual ~WaitSource() = default;
    // Whether it keeps the program going on its own once the console has
    // ended (a network port does, a timer does not).
    virtual bool active() const = 0;
    // Appends the descriptors to wait on.
    virtual void add_pollfds(std::vector<pollfd>& fds) const = 0;
    // ns until something is due without any descriptor ready, -1 for never.
    virtual int64_t timeout_ns() const = 0;
    // After the wait, with the entries add_pollfds appended. until_ns is the
    // monotonic time the waiter's caller must be back by (a dwell's next
    // step), -1 for none: what is left then waits for the next turn.
    virtual void serve(const pollfd* fds, size_t n, int64_t until_ns) = 0;
};

class Waiter {
public:
    void add(WaitSource* source) { sources_.push_back(source); }
    // Runs before every wait: what the port and the recordings hold back is
    // written out there.
    void set_before_wait(std::function<void()> f) { before_wait_ = std::move(f); }
    void before_wait()
    {
        if (before_wait_)
            before_wait_();
    }
    // Runs after the sources were served (their replies are sent by then).
    void set_after_serve(std::function<void()> f) { after_serve_ = std::move(f); }

    // Waits until own is ready (own.fd -1: only the sources), timeout_ns
    // passes (-1: never) or an exit signal comes, serving the sources
    // meanwhile, but no further than serve_until_ns on the monotonic clock
    // (-1: no limit; a step that is due then, the rest served at the next
    // wait). 1: own is ready; 0: it is not (yet); -1: a signal. A wait from
    // inside a source's serving waits for own only.
    int wait(pollfd& own, int64_t timeout_ns, int64_t serve_until_ns = -1);

    // Whether a source keeps the program going.
    bool active() const;

    // Serves the sources until an exit signal ends the program.
    [[noreturn]] void serve_until_signal();

private:
    std::vector<WaitSource*> sources_;
    std::function<void()> before_wait_;
    std::function<void()> after_serve_;
    std::vector<pollfd> fds_;       // kept: a wait happens for every network request
    std::vector<size_t> source_at_; // where each source's entries start in fds_
    bool serving_ = false;          // inside a source's serve
};

}  // namespace tirelk
