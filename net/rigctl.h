// Hamlib's NET rigctl protocol (what `rigctl -m 2` and rigctld's other
// clients speak on TCP 4532), for a single-VFO, frequency-only rig, with
// rigctld's extended response for a command prefixed by + ; | or ,.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/controller.h"
#include "net/line_session.h"

namespace tirelk {

class RigctlSession : public LineProtocol {
public:
    explicit RigctlSession(Controller& c) : c_(c) {}

    std::string handle(std::string_view line, bool& close) override;
    // "Protocol error", and the connection ends.
    std::string overlong(bool& close) override
    {
        close = true;
        return "RPRT -8\n";
    }

    // What a command comes to: the error code (Hamlib's, positive), or the
    // values it answers, or a text of its own (the dumps).
    struct Reply {
        int code = 0;
        std::vector<std::string> values;
        std::string text;
    };
    using Args = std::vector<std::string_view>;

    // For the command table (rigctl.cpp).
    Reply get_freq(const Args&);
    Reply set_freq(const Args&);
    Reply set_mode(const Args&);
    Reply set_vfo(const Args&);
    Reply switch_off_only(const Args&);
    Reply set_powerstat(const Args&);
    Reply chk_vfo(const Args&);
    Reply set_vfo_opt(const Args&);
    Reply set_lock_mode(const Args&);
    Reply get_vfo_info(const Args&);
    Reply get_rig_info(const Args&);
    Reply dump_state(const Args&);
    Reply dump_caps(const Args&);
    Reply quit(const Args&);

private:
    // The set point in whole Hz, as every get says it.
    std::string freq_text();
    std::string run(std::string_view cmd, Args args, char sep, bool& close);

    Controller& c_;
    bool chk_vfo_seen_ = false;
    bool vfo_opt_ = false;  // the client said \set_vfo_opt 1: \chk_vfo answers 1
};

}  // namespace tirelk
