// The SCPI command table: one row per command, its header pattern as the
// standard writes it, what it names, and the session's handler, which takes
// the query and the set alike. One matcher finds the row of a header.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tirelk {

class ScpiSession;

// What a header names.
enum class ScpiHeader : int {
    frequency, frequency_step, frequency_mode, frequency_offset, reference_source, crystal, pll_r, pll_c, pll_pump,
    frequency_start, frequency_stop, frequency_center, frequency_span,
    sweep_points, sweep_step, sweep_dwell, sweep_count,
    list_frequency, list_frequency_points, list_dwell, list_dwell_points, list_count,
    initiate, initiate_continuous, abort, trigger_source, trigger_immediate,
    power, output,
    system_error, error_count, error_all, system_version, snapshot, change, hop_state, hop_size,
    oper_event, oper_condition, oper_enable, ques_event, ques_condition, ques_enable, status_preset,
};

struct ScpiCommand {
    const char* pattern;  // "[SOURce[1]:]FREQuency[:CW|:FIXed]"
    ScpiHeader which;
    // Query (with its parameters, which most refuse) or set: the response,
    // empty for none; errors go to the session's queue.
    std::string (ScpiSession::*run)(ScpiHeader which, bool query, std::string_view params);
};

std::span<const ScpiCommand> scpi_commands();

// The row a full header (upper case, no leading colon, no '?') names, or
// null; syntax is set when it is no header at all (an empty node: "FREQ::CW").
const ScpiCommand* scpi_command(const std::string& full, bool& syntax);

}  // namespace tirelk
