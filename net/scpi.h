// SCPI on a raw socket (TCP 5025 by convention), as lab scripts and pyvisa
// speak it to signal generators: the IEEE 488.2 common commands with their
// status model, SCPI's required SYSTem and STATus commands, the error queue,
// [SOURce[1]:]FREQuency[:CW|:FIXed], and truthful answers for what the boards
// do not have (an output switch, a level control, a frequency step).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "net/controller.h"
#include "net/scpi_codes.h"
#include "net/session.h"

namespace tirelk {

// What a command header names (defined with the header resolver).
enum class ScpiHeader : int;

class ScpiSession : public Session {
public:
    // Each session takes the change events into a queue of its own
    // (SYST:CHAN? reads them).
    explicit ScpiSession(Controller& c) : c_(c), changes_(c.subscribe_changes()) {}
    ~ScpiSession() override { c_.unsubscribe_changes(changes_); }
    ScpiSession(const ScpiSession&) = delete;
    ScpiSession& operator=(const ScpiSession&) = delete;

    // One program message (a line without its line end); returns the
    // response message with its line end, or nothing when it held no query.
    std::string handle(std::string_view message);
    std::string handle(std::string_view message, bool& /*close*/) override { return handle(message); }

    // A message longer than the input buffer was dropped: "Input buffer
    // overrun" is queued, and the connection goes on after its line end.
    void overrun() { push_error(ScpiError::input_buffer_overrun); }
    std::string overlong(bool& /*close*/) override
    {
        overrun();
        return "";
    }

private:
    std::string unit(std::string_view header, std::string_view params, std::string& path, bool output_pending);
    std::string common(const std::string& h, bool query, std::string_view params, bool output_pending);
    std::string next_error();
    std::string frequency(bool query, std::string_view params);
    // [SOUR:]FREQ:OFFS, [SOUR:]ROSC:FREQ, PLL:R, PLL:CONF, PLL:PUMP.
    std::string setting(Setting which, bool query, std::string_view params);
    // The error a set's result is (none when done).
    void set_result(SetResult r);
    // A number parameter, <NRf>, with a unit when with_unit ([HZ|KHZ|MHZ|GHZ],
    // Hz without one; out in MHz); false with the error queued.
    bool number_value(std::string_view params, bool with_unit, double& out);
    std::string status(ScpiHeader which, bool query, std::string_view params);
    void push_error(ScpiError code);
    // A register value from 0 to limit; otherwise the error is queued.
    bool register_param(std::string_view params, unsigned limit, unsigned& out);
    uint8_t status_byte(bool output_pending) const;

    Controller& c_;
    int changes_;
    std::deque<ScpiError> errors_;
    uint8_t esr_ = 0;  // standard event status register
    uint8_t ese_ = 0;  // its enable register (*ESE)
    uint8_t sre_ = 0;  // service request enable (*SRE)
    // SCPI's operation and questionable status registers: nothing the boards
    // do ever sets an event or a condition in them, but the enables are kept.
    uint16_t oper_enable_ = 0;
    uint16_t ques_enable_ = 0;
};

}  // namespace tirelk
