// Hamlib's NET rigctl protocol (what `rigctl -m 2` and rigctld's other
// clients speak on TCP 4532), for a single-VFO, frequency-only rig.
#pragma once

#include <string>
#include <string_view>

#include "net/controller.h"

namespace tirelk {

class RigctlSession {
public:
    explicit RigctlSession(Controller& c) : c_(c) {}

    // One line without its line end; returns the whole reply (possibly
    // empty). close is set when the connection is to end after the reply.
    std::string handle(std::string_view line, bool& close);

private:
    std::string dump_state();

    Controller& c_;
    bool chk_vfo_seen_ = false;
};

}  // namespace tirelk
