// Avahi's client library on the program's one wait: its AvahiPoll (the
// descriptors and timeouts it asks to be woken for) served as a wait
// source, so that DNS-SD needs no thread and no loop of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <avahi-common/watch.h>

#include "process/waiter.h"

namespace tirelk {

class AvahiWait : public WaitSource {
public:
    AvahiWait();
    ~AvahiWait() override;
    AvahiWait(const AvahiWait&) = delete;
    AvahiWait& operator=(const AvahiWait&) = delete;

    const AvahiPoll* api() const { return &api_; }

    bool active() const override { return false; }  // keeps no service alive on its own
    void add_pollfds(std::vector<pollfd>& fds) const override;
    int64_t timeout_ns() const override;
    void serve(const pollfd* fds, size_t n, int64_t until_ns) override;

private:
    friend struct AvahiWaitCalls;
    AvahiPoll api_{};
    std::vector<std::unique_ptr<AvahiWatch>> watches_;
    std::vector<std::unique_ptr<AvahiTimeout>> timeouts_;
    mutable std::vector<AvahiWatch*> polled_;  // the watches add_pollfds gave, in order
};

}  // namespace tirelk
