// The one wait: ppoll on the caller's descriptor and every source's, with
// the exit signals let in.
#include "process/waiter.h"

#include <ctime>

#include "process/clock.h"
#include "process/signals.h"

namespace tirelk {

int Waiter::wait(pollfd& own, int64_t timeout_ns, int64_t serve_until_ns)
{
    // Whoever asked for the last re-tune (the console or a client), what it
    // sent is written out before the program waits.
    before_wait();
    // A wait whose serving time is already up looks at own only.
    const bool serve = !sources_.empty() && !serving_ && (serve_until_ns < 0 || monotonic_ns() < serve_until_ns);
    std::vector<pollfd> nested;  // the outer wait's entries are still in use
    std::vector<pollfd>& fds = serving_ ? nested : fds_;
    fds.assign(1, own);
    if (serve) {
        source_at_.clear();
        for (WaitSource* w : sources_) {
            source_at_.push_back(fds.size());
            w->add_pollfds(fds);
            const int64_t due = w->timeout_ns();
            if (due >= 0 && (timeout_ns < 0 || due < timeout_ns))
                timeout_ns = due;
        }
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(timeout_ns % 1000000000);
    const sigset_t mask = wait_mask();
    const int rc = ppoll(fds.data(), fds.size(), timeout_ns < 0 ? nullptr : &ts, &mask);
    if (rc < 0)
        return -1;
    if (serve) {
        serving_ = true;
        for (size_t i = 0; i < sources_.size(); ++i) {
            const size_t end = i + 1 < sources_.size() ? source_at_[i + 1] : fds.size();
            sources_[i]->serve(fds.data() + source_at_[i], end - source_at_[i], serve_until_ns);
        }
        serving_ = false;
    }
    own.revents = fds[0].revents;
    // What runs after the serving may wait itself (a hop test a client
    // started), reusing fds_: own's result is taken first.
    if (serve && after_serve_)
        after_serve_();
    return own.fd >= 0 && own.revents != 0 ? 1 : 0;
}

bool Waiter::active() const
{
    for (const WaitSource* w : sources_)
        if (w->active())
            return true;
    return false;
}

void Waiter::serve_until_signal()
{
    for (;;) {
        exit_if_signalled();
        pollfd none{-1, 0, 0};
        wait(none, -1);
    }
}

}  // namespace tirelk
