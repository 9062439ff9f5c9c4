// SCPI on a raw socket (TCP 5025 by convention), as lab scripts and pyvisa
// speak it to signal generators: the IEEE 488.2 common commands with their
// status model, SCPI's required SYSTem and STATus commands, the error queue,
// [SOURce[1]:]FREQuency[:CW|:FIXed], sweeps and lists, the console's other
// settings and its hop test as device-specific nodes, and truthful answers for what the boards
// do not have (an output switch, a level control, a frequency step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/controller.h"
#include "net/scpi_codes.h"
#include "net/scpi_commands.h"
#include "net/scpi_status.h"
#include "net/line_session.h"

namespace tirelk {

// A connection's change events: the newest this many (SYST:CHAN? reads them).
constexpr size_t scpi_changes_kept = 256;


class ScpiSession : public LineProtocol {
public:
    // Each session takes the change events into a queue of its own
    // (SYST:CHAN? reads them).
    explicit ScpiSession(Controller& c) : c_(c), changes_(c.subscribe_changes(scpi_changes_kept)) {}
    ~ScpiSession() override { c_.unsubscribe_changes(changes_); }
    ScpiSession(const ScpiSession&) = delete;
    ScpiSession& operator=(const ScpiSession&) = delete;

    // One program message (a line without its line end); returns the
    // response message with its line end, or nothing when it held no query.
    std::string handle(std::string_view message);
    std::string handle(std::string_view message, bool& /*close*/) override { return handle(message); }

    // *OPC? and *WAI during a single sweep hold the rest of their message
    // (and the connection's next ones) until it has ended.
    bool held() const override { return held_; }
    bool ready() override { return held_trigger_ ? !c_.trigger_pending() : !c_.sweep_pending(); }
    std::string resume(bool& /*close*/) override;

    // A message longer than the input buffer was dropped: "Input buffer
    // overrun" is queued, and the connection goes on after its line end.
    void overrun() { push_error(ScpiError::input_buffer_overrun); }
    std::string overlong(bool& /*close*/) override
    {
        overrun();
        return "";
    }

    // What VXI-11 and HiSLIP do beside the messages: the status byte read
    // out of band (with a response waiting or not), a device clear (a held
    // message and *OPC's waiting dropped, the status kept), a trigger.
    uint8_t status_byte(bool output_pending) const { return status_.status_byte(output_pending, oper_event()); }
    void clear() override;
    void device_trigger() { bus_trigger(); }

private:
    // The command rows name the handlers.
    friend std::span<const ScpiCommand> scpi_commands();

    std::string unit(std::string_view header, std::string_view params, std::string& path, bool output_pending);
    // Handlers of the command rows: a query (with the parameters most
    // refuse) or a set of what the row names.
    std::string frequency(ScpiHeader, bool query, std::string_view params);
    std::string frequency_step(ScpiHeader, bool query, std::string_view params);
    std::string error_queue(ScpiHeader which, bool query, std::string_view params);
    std::string snapshot(ScpiHeader which, bool query, std::string_view params);
    std::string output(ScpiHeader, bool query, std::string_view params);
    std::string hop_state(ScpiHeader, bool query, std::string_view params);
    std::string hop_size(ScpiHeader, bool query, std::string_view params);
    std::string board_setting(ScpiHeader which, bool query, std::string_view params);
    std::string reference_source(ScpiHeader, bool query, std::string_view params);
    std::string power(ScpiHeader, bool query, std::string_view params);
    // TRIG:SOUR IMM|BUS (the sweep setup's), TRIG[:IMM] as *TRG.
    std::string trigger(ScpiHeader which, bool query, std::string_view params);
    void bus_trigger();
    // A query's parameters: none, else the error is queued.
    bool no_params(std::string_view params);
    // A choice of two, each in two spellings ({"ON", "1"}): 0 or 1, or -1
    // with the error queued (unknown for a word that is neither).
    int choice(std::string_view params, const char* const (&first)[2], const char* const (&second)[2],
               ScpiError unknown);
    std::string common(const std::string& h, bool query, std::string_view params, bool output_pending);
    std::string next_error();
    // [SOUR:]FREQ:OFFS, [SOUR:]ROSC:FREQ, PLL:R, PLL:CONF, PLL:PUMP.
    std::string setting(Setting which, bool query, std::string_view params);
    // FREQ:MODE, FREQ:STAR/STOP/CENT/SPAN, SWE:..., LIST:..., INIT, ABOR.
    std::string sweep(ScpiHeader which, bool query, std::string_view params);
    std::string sweep_frequency(ScpiHeader which, bool query, std::string_view params);
    std::string list(ScpiHeader which, bool query, std::string_view params);
    // A dwell, <NRf>[S|MS|US] (s without a unit), in whole ms.
    bool dwell_value(std::string_view params, uint32_t& ms);
    // A whole number from lo to hi.
    bool count_value(std::string_view params, uint32_t lo, uint32_t hi, uint32_t& out);
    // The sweep setup changed as given.
    void change_setup(const SweepSetup& setup);
    // The units of a message from `from` on; held_ set at a *OPC? or *WAI
    // that has to wait (the rest kept for resume).
    std::string run_units(std::string_view message, size_t from, std::string& path, std::string& response,
                          bool& any);
    uint16_t oper_event() const;
    void update_opc();
    // The error a set's result is (none when done).
    void set_result(SetResult r);
    // A number parameter, <NRf>, with a unit when with_unit ([HZ|KHZ|MHZ|GHZ],
    // Hz without one; out in MHz); false with the error queued.
    bool number_value(std::string_view params, bool with_unit, double& out);
    // The <NRf> text of a parameter and its suffix, upper-cased (checked by
    // the caller); false with the error queued when there is no number.
    bool number_with_suffix(std::string_view params, std::string& number, std::string& suffix);
    std::string status(ScpiHeader which, bool query, std::string_view params);
    void push_error(ScpiError code);
    // A register value from 0 to limit; otherwise the error is queued.
    bool register_param(std::string_view params, unsigned limit, unsigned& out);

    Controller& c_;
    int changes_;
    ScpiStatus status_;
    // SCPI's operation register: a sweep is its one condition (SWEeping),
    // its event latched when one starts.
    uint64_t sweeps_seen_ = 0;  // sweeps started when the operation event register was last read
    // A message held at *OPC? or *WAI: its rest, the path there, the response
    // so far, and whether *OPC? answers 1 when it resumes.
    bool held_ = false;
    std::string held_rest_;
    std::string held_path_;
    std::string held_response_;
    bool held_any_ = false;
    bool held_opc_ = false;
    bool held_trigger_ = false;  // held until its trigger has stepped the sweep
    bool opc_armed_ = false;  // *OPC during a single sweep: its bit is set at the end
};

}  // namespace tirelk
