// Hamlib's NET rigctl protocol (what `rigctl -m 2` and rigctld's other
// clients speak on TCP 4532), for a single-VFO, frequency-only rig.
#pragma once

#include <string>
#include <string_view>

#include "net/controller.h"
#include "net/session.h"

namespace tirelk {

class RigctlSession : public Session {
public:
    explicit RigctlSession(Controller& c) : c_(c) {}

    std::string handle(std::string_view line, bool& close) override;
    // "Protocol error", and the connection ends.
    std::string overlong(bool& close) override
    {
        close = true;
        return "RPRT -8\n";
    }

private:
    std::string dump_state();

    Controller& c_;
    bool chk_vfo_seen_ = false;
};

}  // namespace tirelk
