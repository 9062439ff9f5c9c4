// Descriptors the program serves whenever it waits for the operator (the
// network ports), so that waiting for a line, for a key or in a dwell never
// leaves them unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <vector>

namespace tirelk {

struct WaitSources {
    virtual ~WaitSources() = default;
    virtual bool active() const = 0;
    // Appends the descriptors to wait on.
    virtual void add_pollfds(std::vector<pollfd>& fds) const = 0;
    // ns until something is due without any descriptor ready, -1 for never.
    virtual int64_t timeout_ns() const = 0;
    // After the wait, with the entries add_pollfds appended.
    virtual void serve(const pollfd* fds, size_t n) = 0;
};

}  // namespace tirelk
