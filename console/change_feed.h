// Change events: one after every re-tune, whoever asked for it (the console,
// a network client), in the order they happened, each carrying the state
// after it. Every subscriber has a queue of its own, bounded, so that one
// that does not read holds nothing up: when its queue is full it loses its
// oldest event, and is told how many it lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace tirelk {

struct ChangeEvent {
    uint64_t seq = 0;   // 1, 2, 3 ... in the order of the re-tunes
    // "by=console " and the state after it (remote_snapshot): one copy for
    // every queue, made once (the hop test publishes 100,000 a second).
    std::shared_ptr<const std::string> what;
};

class ChangeFeed {
public:
    // A subscriber's handle; its queue holds at most capacity events.
    int subscribe(size_t capacity);
    void unsubscribe(int id);
    bool any() const { return !queues_.empty(); }
    void publish(const std::string& what);
    // A re-tune nobody subscribes to: numbered all the same.
    void count() { ++seq_; }
    // The subscriber's next event, with how many it lost before it; false
    // when there is none.
    bool next(int id, ChangeEvent& out, uint64_t& lost);
    bool waiting(int id) const;

private:
    struct Queue {
        size_t capacity;
        std::deque<ChangeEvent> events;
        uint64_t lost = 0;
    };
    std::map<int, Queue> queues_;
    int next_id_ = 1;
    uint64_t seq_ = 0;
};

}  // namespace tirelk
