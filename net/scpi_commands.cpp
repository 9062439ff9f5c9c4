// The SCPI command rows and their matcher.
#include "net/scpi_commands.h"

#include <vector>

#include "net/scpi.h"
#include "net/scpi_grammar.h"

namespace tirelk {

// Maps a command header to the ScpiSession handler that carries it out. One fixed table pairs a
// pattern with a header id and a pointer to a member function, and the matcher below walks it from
// the top and hands back the first row that fits, or null. Several rows can share one handler,
// which then tells them apart by the id: FREQuency:STARt and FREQuency:STOP both lead to sweep.
// The handlers are private, so the table has to be built inside this function, which ScpiSession
// names as a friend.
std::span<const ScpiCommand> scpi_commands()
{
    using H = ScpiHeader;
    using S = ScpiSession;
    // Static storage keeps the rows alive for the whole run, so the span returned here and the row
    // pointers taken from it never dangle. A new row needs a handler with the same parameters as
    // the others: the id, the query flag and the parameter text.
    static constexpr ScpiCommand rows[] = {
        // The frequency, its (absent) step, sweeps and lists, the offset.
        {"[SOURce[1]:]FREQuency[:CW|:FIXed]", H::frequency, &S::frequency},
        {"[SOURce[1]:]FREQuency:STEP[:INCRement]", H::frequency_step, &S::frequency_step},
        {"[SOURce[1]:]FREQuency:MODE", H::frequency_mode, &S::sweep},
        {"[SOURce[1]:]FREQuency:STARt", H::frequency_start, &S::sweep},
        {"[SOURce[1]:]FREQuency:STOP", H::frequency_stop, &S::sweep},
        {"[SOURce[1]:]FREQuency:CENTer", H::frequency_center, &S::sweep},
        {"[SOURce[1]:]FREQuency:SPAN", H::frequency_span, &S::sweep},
        {"[SOURce[1]:]FREQuency:OFFSet", H::frequency_offset, &S::board_setting},
        {"[SOURce[1]:]SWEep:POINts", H::sweep_points, &S::sweep},
        {"[SOURce[1]:]SWEep:STEP", H::sweep_step, &S::sweep},
        {"[SOURce[1]:]SWEep:DWELl", H::sweep_dwell, &S::sweep},
        {"[SOURce[1]:]SWEep:COUNt", H::sweep_count, &S::sweep},
        {"[SOURce[1]:]LIST:FREQuency", H::list_frequency, &S::list},
        {"[SOURce[1]:]LIST:FREQuency:POINts", H::list_frequency_points, &S::list},
        {"[SOURce[1]:]LIST:DWELl", H::list_dwell, &S::list},
        {"[SOURce[1]:]LIST:DWELl:POINts", H::list_dwell_points, &S::list},
        {"[SOURce[1]:]LIST:COUNt", H::list_count, &S::list},
        // The crystal: the PLL's reference input, also the DDS's nominal
        // output; the reference is always the DDS board's.
        {"[SOURce[1]:]ROSCillator:FREQuency", H::crystal, &S::board_setting},
        {"[SOURce[1]:]ROSCillator:SOURce", H::reference_source, &S::reference_source},
        {"[SOURce[1]:]POWer[:LEVel][:IMMediate][:AMPLitude]", H::power, &S::power},
        // The trigger system, as far as a sweep has one.
        {"INITiate[:IMMediate]", H::initiate, &S::sweep},
        {"INITiate:CONTinuous", H::initiate_continuous, &S::sweep},
        {"ABORt", H::abort, &S::sweep},
        {"TRIGger[:SEQuence]:SOURce", H::trigger_source, &S::trigger},
        {"TRIGger[:SEQuence][:IMMediate]", H::trigger_immediate, &S::trigger},
        // Device-specific: the hop test, the PLL board's own settings.
        {"HOP[:STATe]", H::hop_state, &S::hop_state},
        {"HOP:SIZE", H::hop_size, &S::hop_size},
        {"PLL:R", H::pll_r, &S::board_setting},
        {"PLL:CONFiguration", H::pll_c, &S::board_setting},
        {"PLL:PUMP", H::pll_pump, &S::board_setting},
        {"OUTPut[1][:STATe]", H::output, &S::output},
        // SCPI's required SYSTem and STATus commands, and the state.
        {"SYSTem:ERRor[:NEXT]", H::system_error, &S::error_queue},
        {"SYSTem:ERRor:COUNt", H::error_count, &S::error_queue},
        {"SYSTem:ERRor:ALL", H::error_all, &S::error_queue},
        {"SYSTem:VERSion", H::system_version, &S::error_queue},
        {"SYSTem:SNAPshot", H::snapshot, &S::snapshot},
        {"SYSTem:CHANge", H::change, &S::snapshot},
        {"STATus:OPERation[:EVENt]", H::oper_event, &S::status},
        {"STATus:OPERation:CONDition", H::oper_condition, &S::status},
        {"STATus:OPERation:ENABle", H::oper_enable, &S::status},
        {"STATus:QUEStionable[:EVENt]", H::ques_event, &S::status},
        {"STATus:QUEStionable:CONDition", H::ques_condition, &S::status},
        {"STATus:QUEStionable:ENABle", H::ques_enable, &S::status},
        {"STATus:PRESet", H::status_preset, &S::status},
    };
    return rows;
}

// Null has two meanings, told apart by syntax: true for a malformed header, false for a
// well-formed one that no row matches. The flag is written on every call, so its earlier value
// does not matter.
const ScpiCommand* scpi_command(const std::string& full, bool& syntax)
{
    const std::vector<std::string> nodes = scpi_nodes(full);
    syntax = false;
    for (const std::string& n : nodes)
        syntax = syntax || n.empty();
    // An empty node ends the search before any pattern is tried, so a malformed header can't come
    // back as merely unknown.
    if (syntax)
        return nullptr;
    // The patterns are read once, in the table's order.
    static const std::vector<ScpiPattern> patterns = [] {
        std::vector<ScpiPattern> all;
        // Built on the first call only and in row order, because the search below uses one index
        // for both: patterns[i] must belong to rows[i].
        for (const ScpiCommand& c : scpi_commands())
            all.emplace_back(c.pattern);
        return all;
    }();
    const std::span<const ScpiCommand> rows = scpi_commands();
    // The first match wins, so if two patterns could fit the same header, the upper row would hide
    // the lower one.
    for (size_t i = 0; i < rows.size(); ++i)
        if (patterns[i].matches(nodes))
            return &rows[i];
    return nullptr;
}

}  // namespace tirelk
