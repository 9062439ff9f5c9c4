// The change feed's queues.
#include "console/change_feed.h"

namespace tirelk {

int ChangeFeed::subscribe(size_t capacity)
{
    const int id = next_id_++;
    // A capacity of 0 becomes 1 because publish pops the front of a full queue before pushing,
    // which is undefined on an empty deque.
    queues_[id] = Queue{capacity == 0 ? 1 : capacity, {}, 0};
    return id;
}

void ChangeFeed::unsubscribe(int id) { queues_.erase(id); }

void ChangeFeed::publish(const std::string& what)
{
    ++seq_;
    const auto shared = std::make_shared<const std::string>(what);
    for (auto& [id, q] : queues_) {
        // With capacity 2 and events 5 and 6 held, publishing 7 drops 5 and adds 1 to lost.
        if (q.events.size() >= q.capacity) {
            q.events.pop_front();
            ++q.lost;
        }
        q.events.push_back({seq_, shared});
    }
}

bool ChangeFeed::next(int id, ChangeEvent& out, uint64_t& lost)
{
    const auto it = queues_.find(id);
    if (it == queues_.end() || it->second.events.empty())
        return false;
    out = it->second.events.front();
    it->second.events.pop_front();
    lost = it->second.lost;
    // Each loss is reported once; a call that returns false leaves out, lost and this count
    // untouched.
    it->second.lost = 0;
    return true;
}

bool ChangeFeed::waiting(int id) const
{
    const auto q = queues_.find(id);
    return q != queues_.end() && !q->second.events.empty();
}

}  // namespace tirelk
