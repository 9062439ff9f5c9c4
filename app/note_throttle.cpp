// The network notes' throttle.
#include "app/note_throttle.h"

#include <cstdio>

#include "process/clock.h"

namespace tirelk {

void NoteThrottle::note(const std::string& what)
{
    pending_ = what;
    ++pending_count_;
    // next_ns_ starts at 0, so the first note is shown at once.
    if (monotonic_ns() >= next_ns_)
        print_pending();
}

void NoteThrottle::print_pending()
{
    // The count includes the note shown: three sets folded together read "(last of 3)".
    if (pending_count_ == 1)
        std::fprintf(stderr, "%s: network %s\n", program_.c_str(), pending_.c_str());
    else
        std::fprintf(stderr, "%s: network %s (last of %d)\n", program_.c_str(), pending_.c_str(), pending_count_);
    pending_count_ = 0;
    next_ns_ = monotonic_ns() + interval_ns;
}

void NoteThrottle::show_pending()
{
    if (pending_count_ == 0)
        return;
    // note() is called inside the console's brackets; this path comes from the wait and must open
    // its own.
    console_.outside_output_begin();
    print_pending();
    console_.outside_output_end("*>");
}

int64_t NoteThrottle::due_ns() const
{
    if (pending_count_ == 0)
        return -1;
    // Overdue gives 0, never a negative number, which would read as nothing waiting; NoteTimer
    // shows the note on exactly 0.
    const int64_t left = next_ns_ - monotonic_ns();
    return left > 0 ? left : 0;
}

}  // namespace tirelk
