// SCPI on a raw socket (TCP 5025 by convention), as lab scripts and pyvisa
// speak it to signal generators: IEEE 488.2 common commands, the error
// queue, and [SOURce[1]:]FREQuency[:CW|:FIXed].
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "net/controller.h"
#include "net/session.h"

namespace tirelk {

class ScpiSession : public Session {
public:
    explicit ScpiSession(Controller& c) : c_(c) {}

    // One program message (a line without its line end); returns the
    // response message with its line end, or nothing when it held no query.
    std::string handle(std::string_view message);
    std::string handle(std::string_view message, bool& /*close*/) override { return handle(message); }

    // A message longer than the input buffer was dropped: "Input buffer
    // overrun" is queued, and the connection goes on after its line end.
    void overrun() { push_error(-363); }
    std::string overlong(bool& /*close*/) override
    {
        overrun();
        return "";
    }

private:
    std::string unit(std::string_view header, std::string_view params, std::string& path);
    std::string next_error();
    std::string frequency(bool query, std::string_view params);
    void push_error(int code);

    Controller& c_;
    std::deque<int> errors_;
    uint8_t esr_ = 0;  // standard event status register
};

}  // namespace tirelk
