// The SCPI status model.
#include "net/scpi_status.h"

namespace tirelk {

namespace {

// Keeps a connection's error queue, event register and enable masks, and works out the status byte
// from them on request. An error goes into both the queue and the event register, but next_error
// and take_events each empty only their own, so reading one leaves the other as it was. The status
// byte is not stored: a bit falls once its source is cleared.
const char* error_text(ScpiError code)
{
    switch (code) {
    case ScpiError::command: return "Command error";
    case ScpiError::syntax: return "Syntax error";
    case ScpiError::data_type: return "Data type error";
    case ScpiError::parameter_not_allowed: return "Parameter not allowed";
    case ScpiError::missing_parameter: return "Missing parameter";
    case ScpiError::undefined_header: return "Undefined header";
    case ScpiError::invalid_suffix: return "Invalid suffix";
    case ScpiError::trigger_ignored: return "Trigger ignored";
    case ScpiError::settings_conflict: return "Settings conflict";
    case ScpiError::data_out_of_range: return "Data out of range";
    case ScpiError::illegal_parameter_value: return "Illegal parameter value";
    case ScpiError::hardware_error: return "Hardware error";
    case ScpiError::hardware_missing: return "Hardware missing";
    case ScpiError::mass_storage: return "Mass storage error";
    case ScpiError::queue_overflow: return "Queue overflow";
    case ScpiError::input_buffer_overrun: return "Input buffer overrun";
    default: return "Error";
    }
}

}  // namespace

void ScpiStatus::push_error(ScpiError code)
{
    const int n = static_cast<int>(code);
    // -222, for instance, sets the execution bit; a code outside -100 to -399 is queued but sets
    // no bit.
    if (n <= -100 && n > -200)
        esr_ |= esr::command_error;
    else if (n <= -200 && n > -300)
        esr_ |= esr::execution_error;
    else if (n <= -300 && n > -400)
        esr_ |= esr::device_dependent_error;
    // The bit is already set, so an error that finds the queue full still shows in the register.
    // It replaces the newest entry, and the 15 older ones stay.
    if (errors_.size() < scpi_error_queue_max)
        errors_.push_back(code);
    else
        errors_.back() = ScpiError::queue_overflow;
}

std::string ScpiStatus::next_error()
{
    if (errors_.empty())
        return "0,\"No error\"";
    const ScpiError code = errors_.front();
    errors_.pop_front();
    return std::to_string(static_cast<int>(code)) + ",\"" + error_text(code) + "\"";
}

void ScpiStatus::clear()
{
    // The enable masks survive this.
    errors_.clear();
    esr_ = 0;
}

uint8_t ScpiStatus::take_events()
{
    const uint8_t v = esr_;
    esr_ = 0;
    return v;
}

void ScpiStatus::preset()
{
    // ese_ and sre_ keep their values.
    oper_enable_ = 0;
    ques_enable_ = 0;
}

uint8_t ScpiStatus::status_byte(bool output_pending, uint16_t operation_event) const
{
    uint8_t byte = 0;
    if (!errors_.empty())
        byte |= stb::error_queue;
    if (output_pending)
        byte |= stb::message_available;
    if (esr_ & ese_)
        byte |= stb::event_summary;
    if (operation_event & oper_enable_)
        byte |= stb::operation_summary;
    // This comes last because it tests the bits gathered above: with only error_queue enabled in
    // sre_, a queued error raises the master bit, a waiting response alone does not.
    if (byte & sre_)
        byte |= stb::master_summary;
    return byte;
}

}  // namespace tirelk
