// An SCPI connection's messages: program message units separated by ';',
// headers in any case found in the command table, the path rule (after ';'
// a header continues at the level of the one before unless it starts with
// ':'), *OPC? and *WAI held for a single sweep's end, and the rows' handlers:
// their parameters (<NRf> with suffixes, MIN and MAX, choices, registers)
// and answers.
#include "net/scpi.h"

#include "console/setting_rows.h"
#include "net/ascii.h"
#include "net/decimal.h"
#include "net/scpi_grammar.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tirelk {

using Header = ScpiHeader;

namespace {

// A frequency in NR3, moved inward by its last digit when printed to the
// nearest it would leave the range it is in (lo > hi: no range).
std::string frequency_nr3(double MHz, double lo, double hi)
{
    // NR3's eleventh significant digit.
    const double step = std::pow(10.0, std::floor(std::log10(std::fabs(MHz * 1e6))) - 10);
    // The step is one unit of the eleventh digit: for 700 MHz, log10(7e8) floors to 8, less 10
    // gives -2, so 0.01 Hz. A value that is not finite gives no usable step, and 0 is passed
    // instead.
    return lo > hi ? scpi_nr3(MHz * 1e6) : set_point_text(MHz, lo, hi, scpi_nr3, std::isfinite(step) ? step : 0);
}


}  // namespace

void ScpiSession::push_error(ScpiError code) { status_.push_error(code); }

// Both forms share the MIN and MAX words: a query answers that end of the range, a set tunes to
// it. Any other text is refused in a query and read as a number in a set.
std::string ScpiSession::frequency(ScpiHeader, bool query, std::string_view params)
{
    params = scpi_trim(params);
    const std::string word = ascii_upper(params);
    const bool min = word == "MIN" || word == "MINIMUM";
    const bool max = word == "MAX" || word == "MAXIMUM";
    double lo = 0, hi = 0;
    const bool have_range = c_.range_MHz(lo, hi);
    if (query) {
        if (!params.empty() && !min && !max) {
            push_error(ScpiError::parameter_not_allowed);
            return {};
        }
        // An end was asked for while there is no range, so the answer is the not-a-number value
        // and no error is queued. The set form below treats the same case as out of range.
        if (!params.empty() && !have_range)
            return scpi_not_a_number;
        // The current frequency can be told without a range; lo = 1 and hi = 0 then mark "no
        // range" for frequency_nr3, which prints the value unmoved.
        return frequency_nr3(params.empty() ? c_.freq_MHz() : min ? lo : hi, have_range ? lo : 1, have_range ? hi : 0);
    }
    if (params.empty()) {
        push_error(ScpiError::missing_parameter);
        return {};
    }
    // From here on MHz holds the request in MHz whichever way it was given: an end of the range,
    // or a number that number_value has scaled by its unit.
    double MHz = 0;
    if (min || max) {
        if (!have_range) {
            push_error(ScpiError::data_out_of_range);
            return {};
        }
        MHz = min ? lo : hi;
    } else if (!number_value(params, true, MHz)) {
        return {};
    }
    set_result(c_.set_freq_MHz(MHz));
    return {};
}

// Turns the controller's verdict into an entry in the error queue. A set command sends no answer
// of its own, so the queue is where the client learns of a failure; done leaves it untouched.
void ScpiSession::set_result(SetResult r)
{
    switch (r) {
    case SetResult::done:
        break;
    case SetResult::refused:
        push_error(ScpiError::data_out_of_range);
        break;
    case SetResult::busy:
    case SetResult::conflict:
        push_error(ScpiError::settings_conflict);
        break;
    case SetResult::lost:
        push_error(ScpiError::hardware_error);  // nothing reached the boards
        break;
    case SetResult::unavailable:
        push_error(ScpiError::hardware_missing);
        break;
    }
}

// Splits "700 mhz" into the number "700" and the suffix "MHZ". Which suffixes are allowed is left
// to the callers, number_value and dwell_value. A false return means the error is already queued,
// so callers just return.
bool ScpiSession::number_with_suffix(std::string_view params, std::string& number, std::string& suffix)
{
    params = scpi_trim(params);
    if (params.empty()) {
        push_error(ScpiError::missing_parameter);
        return false;
    }
    const size_t used = scpi_nrf(params, number);
    if (used == 0) {
        push_error(ScpiError::data_type);
        return false;
    }
    // What follows the number may be a suffix but not a second parameter. The comma is looked for
    // first, so "1,2" is reported as a parameter too many and not as a bad suffix.
    const std::string_view rest = scpi_trim(params.substr(used));
    if (rest.find(',') != std::string_view::npos) {
        push_error(ScpiError::parameter_not_allowed);
        return false;
    }
    suffix = ascii_upper(rest);
    return true;
}

// Reads one number, with a frequency unit if with_unit is set (callers then take the result as
// MHz) or as a bare number. On false the error is queued and out must not be used.
bool ScpiSession::number_value(std::string_view params, bool with_unit, double& out)
{
    std::string number, suffix;
    if (!number_with_suffix(params, number, suffix))
        return false;
    int shift = 0;  // a frequency without a unit is in Hz
    // With a unit, the suffix must be one scpi_suffix_shift knows, and it yields the power of ten
    // to apply. Without one, any suffix at all is an error, so a count given as "5 MHZ" is
    // refused.
    if (with_unit ? !scpi_suffix_shift(suffix, shift) : !suffix.empty()) {
        push_error(ScpiError::invalid_suffix);
        return false;
    }
    // The exponent moved in the text: equal decimals, equal requests.
    if (!decimal_scaled(number, shift, out)) {
        push_error(ScpiError::data_out_of_range);
        return false;
    }
    return true;
}

bool ScpiSession::dwell_value(std::string_view params, uint32_t& ms)
{
    std::string number, suffix;
    if (!number_with_suffix(params, number, suffix))
        return false;
    // The suffix gives the power of ten to seconds and the 3 added below goes on to ms: "0.25"
    // becomes 250, "20 MS" has shift -3 + 3 = 0 and stays 20, "1500 US" has -3 and gives 1.5,
    // rounded to 2.
    double v = 0;
    int shift = 0;  // s without a unit
    if (suffix == "MS")
        shift = -3;
    else if (suffix == "US")
        shift = -6;
    else if (!suffix.empty() && suffix != "S") {
        push_error(ScpiError::invalid_suffix);
        return false;
    }
    // In ms, to the nearest whole one.
    if (!decimal_scaled(number, shift + 3, v) || !(std::nearbyint(v) >= sweep_dwell_min_ms) ||
        !(std::nearbyint(v) <= sweep_dwell_max_ms)) {
        // The limits are tested on the rounded value, the one that is stored, and as negated
        // comparisons, so that a value that is not a number would end up here as well.
        push_error(ScpiError::data_out_of_range);
        return false;
    }
    ms = static_cast<uint32_t>(std::nearbyint(v));
    return true;
}

// Rounds before it checks the limits, so with lo = 2 the text "1.6" is taken as 2. The check also
// keeps the cast within uint32_t. out is written on success only.
bool ScpiSession::count_value(std::string_view params, uint32_t lo, uint32_t hi, uint32_t& out)
{
    double v = 0;
    if (!number_value(params, false, v))
        return false;
    v = std::nearbyint(v);
    if (!(v >= lo && v <= hi)) {
        push_error(ScpiError::data_out_of_range);
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

void ScpiSession::change_setup(const SweepSetup& setup) { set_result(c_.set_sweep_setup(setup)); }

namespace {

// Dwell times are kept in whole ms but answered in seconds: 250 becomes 2.5000000000E-01.
std::string nr3_seconds(uint32_t ms)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10E", ms / 1000.0);
    return buf;
}

// The fixed mode reads back as CW, whichever of CW, FIX or FIXED set it.
const char* mode_name(SweepMode m)
{
    switch (m) {
    case SweepMode::sweep: return "SWE";
    case SweepMode::list: return "LIST";
    case SweepMode::fixed: break;
    }
    return "CW";
}

}  // namespace

// Handles the sweep headers in one pattern: copy the controller's setup, change one field of the
// copy, hand the whole back through change_setup at the end. An early return therefore leaves the
// controller's setup as it was.
std::string ScpiSession::sweep(ScpiHeader which, bool query, std::string_view params)
{
    params = scpi_trim(params);
    SweepSetup setup = c_.sweep_setup();
    if (which == Header::frequency_start || which == Header::frequency_stop || which == Header::frequency_center ||
        which == Header::frequency_span)
        return sweep_frequency(which, query, params);
    // Abort and initiate are actions with no query form and no parameter, so they are dealt with
    // before the settings and do not reach change_setup.
    if (which == Header::abort) {
        if (query)
            push_error(ScpiError::undefined_header);
        else if (!params.empty())
            push_error(ScpiError::parameter_not_allowed);
        else
            c_.abort_sweep();
        return {};
    }
    // In the fixed mode there is nothing to sweep: the conflict is reported without asking the
    // controller to start.
    if (which == Header::initiate) {
        if (query)
            push_error(ScpiError::undefined_header);
        else if (!params.empty())
            push_error(ScpiError::parameter_not_allowed);
        else
            set_result(setup.mode == SweepMode::fixed ? SetResult::conflict : c_.start_sweep());
        return {};
    }
    // Refused here once for the settings below, so that a query branch in the switch can answer
    // straight away.
    if (query && !params.empty()) {
        push_error(ScpiError::parameter_not_allowed);
        return {};
    }
    const std::string word = ascii_upper(params);
    switch (which) {
    case Header::frequency_mode:
        if (query)
            return mode_name(setup.mode);
        if (word == "CW" || word == "FIX" || word == "FIXED")
            setup.mode = SweepMode::fixed;
        else if (word == "SWE" || word == "SWEEP")
            setup.mode = SweepMode::sweep;
        else if (word == "LIST")
            setup.mode = SweepMode::list;
        else {
            push_error(word.empty() ? ScpiError::missing_parameter : ScpiError::illegal_parameter_value);
            return {};
        }
        break;
    case Header::initiate_continuous:
        // choice gives 0 for ON, 1 for OFF and -1 once it has queued an error, hence the
        // comparison with 0 to get the flag.
        if (query)
            return setup.continuous ? "1" : "0";
        if (const int on_off = choice(params, {"ON", "1"}, {"OFF", "0"}, ScpiError::illegal_parameter_value); on_off >= 0)
            setup.continuous = on_off == 0;
        else
            return {};
        break;
    case Header::sweep_points:
        if (query)
            return std::to_string(setup.points);
        // Two points at the least, the start and the stop; the step query divides by points - 1.
        // The count is written straight into the copy, which is dropped if the value is refused.
        if (!count_value(params, 2, sweep_points_max, setup.points))
            return {};
        break;
    case Header::sweep_count:
        if (query)
            return std::to_string(setup.count);
        if (!count_value(params, 1, sweep_count_max, setup.count))
            return {};
        break;
    case Header::sweep_dwell:
        if (query)
            return nr3_seconds(setup.dwell_ms);
        if (!dwell_value(params, setup.dwell_ms))
            return {};
        break;
    case Header::sweep_step: {
        // The step follows from the span and the points; setting it sets
        // the points (as many as fit in the span, the stop included).
        const double span = std::fabs(setup.stop_MHz - setup.start_MHz);
        // The step is worked out, not stored. With a span of 10 MHz, setting 3 MHz gives 4 points,
        // and the query then answers 10 / 3, about 3.33 MHz.
        if (query)
            return scpi_nr3(span / (setup.points - 1) * 1e6);
        double step = 0;
        if (!number_value(params, true, step))
            return {};
        // The factor just above 1 makes up for rounding in the division: 0.3 / 0.1 comes out
        // slightly below 3 in binary and would floor to 2, losing the stop point. With it the
        // floor is 3 and the points are 4.
        const double fit = std::floor(span / step * (1 + 1e-12)) + 1;
        // A step of zero makes the division above infinite or not a number, and a negative one has
        // no meaning here; step > 0 refuses both. The upper limit must hold before fit is cast to
        // an integer below.
        if (!(step > 0) || !(fit <= sweep_points_max)) {
            push_error(ScpiError::data_out_of_range);
            return {};
        }
        // A step longer than the span gives fit = 1 (span 10, step 20: floor 0.5 is 0, plus 1). It
        // is raised to 2, so the sweep keeps its start and stop.
        setup.points = fit < 2 ? 2 : static_cast<uint32_t>(fit);
        break;
    }
    default:
        return {};
    }
    change_setup(setup);
    return {};
}

// Start and stop are what the setup stores; center and span are computed from them, and setting
// either of those rewrites both ends. The span is signed here: it is negative when the stop lies
// below the start.
std::string ScpiSession::sweep_frequency(ScpiHeader which, bool query, std::string_view params)
{
    SweepSetup setup = c_.sweep_setup();
    const double center = (setup.start_MHz + setup.stop_MHz) / 2;
    const double span = setup.stop_MHz - setup.start_MHz;
    if (query) {
        if (!params.empty()) {
            push_error(ScpiError::parameter_not_allowed);
            return {};
        }
        double lo = 1, hi = 0;  // none: as printed
        c_.range_MHz(lo, hi);
        switch (which) {
        case Header::frequency_start: return frequency_nr3(setup.start_MHz, lo, hi);
        case Header::frequency_stop: return frequency_nr3(setup.stop_MHz, lo, hi);
        // Center and span are printed as computed. They are derived values and not set points, so
        // they are not moved inward to the range as start and stop are.
        case Header::frequency_center: return scpi_nr3(center * 1e6);
        default: return scpi_nr3(span * 1e6);
        }
    }
    // MIN and MAX: the ends of the set points the boards make now.
    const std::string word = ascii_upper(params);
    double MHz = 0;
    // MIN and MAX are ends of the range, which say nothing about a span; for the span header these
    // words go on to number_value like any other text.
    if (which != Header::frequency_span && (word == "MIN" || word == "MINIMUM" || word == "MAX" || word == "MAXIMUM")) {
        double lo = 0, hi = 0;
        if (!c_.range_MHz(lo, hi)) {
            push_error(ScpiError::data_out_of_range);
            return {};
        }
        MHz = word[1] == 'I' ? lo : hi;
    } else if (!number_value(params, true, MHz)) {
        return {};
    }
    // Any value is kept; the points are checked against what the boards
    // make when the sweep starts.
    switch (which) {
    case Header::frequency_start:
        setup.start_MHz = MHz;
        break;
    case Header::frequency_stop:
        setup.stop_MHz = MHz;
        break;
    // A new center keeps the span and moves both ends: 600 to 700 MHz with center 800 becomes 750
    // to 850. A new span keeps the center: 600 to 700 with span 20 becomes 640 to 660.
    case Header::frequency_center:
        setup.start_MHz = MHz - span / 2;
        setup.stop_MHz = MHz + span / 2;
        break;
    default:
        setup.start_MHz = center - MHz / 2;
        setup.stop_MHz = center + MHz / 2;
        break;
    }
    // Each input may be finite and the sums above still overflow, so the ends are checked after
    // the arithmetic and before the setup is handed over.
    if (!std::isfinite(setup.start_MHz) || !std::isfinite(setup.stop_MHz)) {
        push_error(ScpiError::data_out_of_range);
        return {};
    }
    change_setup(setup);
    return {};
}

// Reads or replaces the frequency list and the dwell list. The two are set by separate commands
// and their lengths are not compared here.
std::string ScpiSession::list(ScpiHeader which, bool query, std::string_view params)
{
    params = scpi_trim(params);
    SweepSetup setup = c_.sweep_setup();
    if (query) {
        if (!params.empty()) {
            push_error(ScpiError::parameter_not_allowed);
            return {};
        }
        std::string out;
        switch (which) {
        case Header::list_frequency_points: return std::to_string(setup.list_MHz.size());
        case Header::list_dwell_points: return std::to_string(setup.list_dwell_ms.size());
        case Header::list_count: return std::to_string(setup.list_count);
        case Header::list_frequency: {
            double lo = 1, hi = 0;
            c_.range_MHz(lo, hi);
            for (const double MHz : setup.list_MHz)
                out += (out.empty() ? "" : ",") + frequency_nr3(MHz, lo, hi);
            return out.empty() ? scpi_nr3(0) : out;  // a response must hold something
        }
        default:
            for (const uint32_t ms : setup.list_dwell_ms)
                out += (out.empty() ? "" : ",") + nr3_seconds(ms);
            return out.empty() ? nr3_seconds(0) : out;
        }
    }
    // The lengths follow from the lists themselves, so there is nothing to set.
    if (which == Header::list_frequency_points || which == Header::list_dwell_points) {
        push_error(ScpiError::undefined_header);  // query only
        return {};
    }
    if (which == Header::list_count) {
        if (!count_value(params, 1, sweep_count_max, setup.list_count))
            return {};
        change_setup(setup);
        return {};
    }
    // Comma-separated values, each with its own unit.
    std::vector<double> MHz;
    // One command fills just one of the two vectors, so the sum of their sizes, as used below, is
    // the number of items read so far.
    std::vector<uint32_t> ms;
    size_t start = 0;
    // The loop runs one step past the end so that the last item, which has no comma after it, is
    // closed too. An empty item ("1,,2", a trailing comma or no parameter at all) is then reported
    // as a missing parameter.
    for (size_t i = 0; i <= params.size(); ++i) {
        if (i != params.size() && params[i] != ',')
            continue;
        const std::string_view item = params.substr(start, i - start);
        start = i + 1;
        // Tested before an item is read: a list of exactly sweep_list_max values passes, and the
        // next item is refused.
        if (MHz.size() + ms.size() >= sweep_list_max) {
            push_error(ScpiError::data_out_of_range);
            return {};
        }
        if (which == Header::list_frequency) {
            double v = 0;
            if (!number_value(item, true, v))
                return {};
            MHz.push_back(v);
        } else {
            uint32_t v = 0;
            if (!dwell_value(item, v))
                return {};
            ms.push_back(v);
        }
    }
    // Reached once every item has been read, so an error in the middle leaves the old list whole.
    // The new list replaces the old one and is not appended to it.
    if (which == Header::list_frequency)
        setup.list_MHz = std::move(MHz);
    else
        setup.list_dwell_ms = std::move(ms);
    change_setup(setup);
    return {};
}

// Reads or sets one board setting. The kind in its row decides whether values carry a frequency
// unit and are answered in Hz, or are plain whole numbers.
std::string ScpiSession::setting(Setting which, bool query, std::string_view params)
{
    params = scpi_trim(params);
    const SettingRow& row = setting_row(which);
    const bool frequency = row.kind == SettingKind::MHz;
    if (query) {
        if (!params.empty()) {
            push_error(ScpiError::parameter_not_allowed);
            return {};
        }
        double v = 0;
        if (!c_.setting(which, v)) {
            push_error(ScpiError::hardware_missing);
            return {};
        }
        if (!std::isfinite(v))
            return scpi_not_a_number;
        return frequency ? scpi_nr3(v * 1e6) : std::to_string(static_cast<long long>(v));
    }
    double v = 0;
    if (!number_value(params, frequency, v))
        return {};
    // Whole-number settings are held to the row's limits here. A frequency goes on as given, and
    // the controller's verdict decides.
    if (!frequency) {
        // Whole numbers in what the console's line takes.
        v = std::nearbyint(v);
        if (!(v >= row.lo && v <= row.hi)) {
            push_error(ScpiError::data_out_of_range);
            return {};
        }
    }
    set_result(c_.set_setting(which, v));
    return {};
}

// Runs one message unit: strips the '?', resolves the header against path, and calls the handler
// from the table. path is updated for the next unit; output_pending matters to the common commands
// alone.
std::string ScpiSession::unit(std::string_view header, std::string_view params, std::string& path,
                              bool output_pending)
{
    const bool query = !header.empty() && header.back() == '?';
    if (query)
        header.remove_suffix(1);
    const std::string h = ascii_upper(header);
    if (h.empty()) {
        push_error(ScpiError::syntax);
        return {};
    }
    // Common commands return before path is touched, so one placed between two headers does not
    // disturb the level the second continues at.
    if (h[0] == '*')
        return common(h, query, params, output_pending);
    // The header resolved against the current path; one that means nothing
    // there is tried from the root too, as most instruments do
    // ("SYST:ERR?;SYST:ERR?").
    std::string full = h[0] == ':' ? h.substr(1) : path + h;
    bool syntax = false;
    const ScpiCommand* row = scpi_command(full, syntax);
    // In "SYST:ERR?;SYST:ERR?" the second unit is first looked up as SYST:SYST:ERR, which fails,
    // and then as SYST:ERR. With an empty path the second lookup would be the same as the first,
    // and a leading ':' already means the root.
    if (!row && !syntax && !path.empty() && h[0] != ':') {
        full = h;
        row = scpi_command(full, syntax);
    }
    // The path is what precedes the last colon, colon included: SYST:ERR leaves "SYST:". A header
    // without a colon leaves it empty. This is done for an unknown header too, before its error is
    // reported.
    const size_t last_colon = full.rfind(':');
    path = last_colon == std::string::npos ? std::string() : full.substr(0, last_colon + 1);
    if (!row) {
        push_error(syntax ? ScpiError::syntax : ScpiError::undefined_header);
        return {};
    }
    // Several headers share one handler; the row's which tells it the one that was meant.
    return (this->*row->run)(row->which, query, params);
}

bool ScpiSession::no_params(std::string_view params)
{
    if (scpi_trim(params).empty())
        return true;
    push_error(ScpiError::parameter_not_allowed);
    return false;
}

std::string ScpiSession::error_queue(ScpiHeader which, bool query, std::string_view params)
{
    if (!query) {
        push_error(ScpiError::undefined_header);
        return {};
    }
    if (!no_params(params))
        return {};
    if (which == Header::error_count)
        return std::to_string(status_.errors());
    if (which == Header::system_version)
        return "1999.0";
    if (which == Header::error_all) {
        // The first call is made unconditionally, so an empty queue still gets the answer
        // next_error has for it. The loop then empties the queue into one comma-separated
        // response.
        std::string all = next_error();
        while (status_.errors() > 0)
            all += "," + next_error();
        return all;
    }
    return next_error();
}

std::string ScpiSession::snapshot(ScpiHeader which, bool query, std::string_view params)
{
    if (!query) {
        push_error(ScpiError::undefined_header);
        return {};
    }
    if (!no_params(params))
        return {};
    // Device-specific: the state in one string response, or the next change
    // event of this session's queue ("" when none waits).
    if (which == Header::snapshot)
        return "\"" + c_.snapshot() + "\"";
    std::string event;
    return "\"" + (c_.next_change(changes_, event) ? event : std::string()) + "\"";
}

// Returns 0 for either spelling in first, 1 for either in second, and -1 with an error queued. The
// caller picks the error for an unknown word; an empty parameter is reported as missing.
int ScpiSession::choice(std::string_view params, const char* const (&first)[2], const char* const (&second)[2],
                        ScpiError unknown)
{
    const std::string v = ascii_upper(scpi_trim(params));
    if (v == first[0] || v == first[1])
        return 0;
    if (v == second[0] || v == second[1])
        return 1;
    push_error(v.empty() ? ScpiError::missing_parameter : unknown);
    return -1;
}

std::string ScpiSession::output(ScpiHeader, bool query, std::string_view params)
{
    // No output switch: the boards' output is always on.
    if (query)
        return no_params(params) ? "1" : std::string();
    // ON asks for what is already so and does nothing. A -1 needs no action either, since choice
    // has queued its error.
    if (choice(params, {"ON", "1"}, {"OFF", "0"}, ScpiError::data_type) == 1)
        push_error(ScpiError::hardware_missing);
    return {};
}

std::string ScpiSession::hop_state(ScpiHeader, bool query, std::string_view params)
{
    if (query)
        return no_params(params) ? (c_.hop_running() ? "1" : "0") : std::string();
    if (const int on_off = choice(params, {"ON", "1"}, {"OFF", "0"}, ScpiError::illegal_parameter_value); on_off >= 0)
        set_result(on_off == 0 ? c_.start_hop() : c_.stop_hop());
    return {};
}

std::string ScpiSession::hop_size(ScpiHeader, bool query, std::string_view params)
{
    if (query)
        return no_params(params) ? scpi_nr3(c_.hop_MHz() * 1e6) : std::string();
    if (double MHz = 0; number_value(params, true, MHz))
        set_result(c_.set_hop_MHz(MHz));
    return {};
}

std::string ScpiSession::board_setting(ScpiHeader which, bool query, std::string_view params)
{
    // Whatever is not named in the chain falls through to pump, so a further header routed to this
    // handler needs its own line here.
    const Setting s = which == Header::frequency_offset ? Setting::offset
                      : which == Header::crystal        ? Setting::crystal
                      : which == Header::pll_r          ? Setting::R
                      : which == Header::pll_c          ? Setting::C
                                                        : Setting::pump;
    return setting(s, query, params);
}

std::string ScpiSession::reference_source(ScpiHeader, bool query, std::string_view params)
{
    // The PLL's reference is the DDS board's output: there is no other.
    if (query)
        return no_params(params) ? "INT" : std::string();
    if (choice(params, {"INT", "INTERNAL"}, {"EXT", "EXTERNAL"}, ScpiError::illegal_parameter_value) == 1)
        push_error(ScpiError::hardware_missing);
    return {};
}

std::string ScpiSession::power(ScpiHeader, bool query, std::string_view params)
{
    // No level control: the level is not known, and cannot be set.
    if (query)
        return no_params(params) ? scpi_not_a_number : std::string();
    push_error(scpi_trim(params).empty() ? ScpiError::missing_parameter : ScpiError::hardware_missing);
    return {};
}

// Triggers the next point of a waiting sweep. Setting held_ makes run_units stop after this unit
// and keep the rest of the message for resume; a trigger that is not accepted holds nothing.
void ScpiSession::bus_trigger()
{
    if (c_.trigger() != SetResult::done) {
        push_error(ScpiError::trigger_ignored);  // no triggered sweep waits for one
        return;
    }
    // What follows runs once the point is tuned: a FREQ? right behind the
    // trigger reads the new point, a measurement starts on it.
    held_ = true;
    held_trigger_ = true;
}

std::string ScpiSession::trigger(ScpiHeader which, bool query, std::string_view params)
{
    if (which == Header::trigger_immediate) {
        if (query)
            push_error(ScpiError::undefined_header);
        else if (no_params(params))
            bus_trigger();
        return {};
    }
    SweepSetup setup = c_.sweep_setup();
    if (query)
        return no_params(params) ? (setup.bus_trigger ? "BUS" : "IMM") : std::string();
    // choice takes two spellings a side, and BUS has no longer form, so it is given twice.
    if (const int source = choice(params, {"IMM", "IMMEDIATE"}, {"BUS", "BUS"}, ScpiError::illegal_parameter_value);
        source >= 0) {
        setup.bus_trigger = source == 1;
        change_setup(setup);
    }
    return {};
}

std::string ScpiSession::frequency_step(ScpiHeader, bool query, std::string_view params)
{
    // Frequencies are set as asked, to 1 Hz; there is no stepping to set.
    if (query)
        return no_params(params) ? scpi_nr3(1) : std::string();
    push_error(scpi_trim(params).empty() ? ScpiError::missing_parameter : ScpiError::settings_conflict);
    return {};
}

// A register value from 0 to limit, or an error: any decimal number
// (<NRf>: "+32", "32.0", "3.2E1"), rounded to the nearest whole number as
// IEEE 488.2 has a device round it.
static bool register_value(std::string_view params, unsigned limit, unsigned& out)
{
    double v = 0;
    if (!decimal_scaled(params, 0, v))
        return false;
    // Rounded first, then checked: with limit 255, "255.4" is accepted as 255 and "-0.4" as 0,
    // while "255.6" becomes 256 and is refused.
    v = std::nearbyint(v);
    if (!(v >= 0 && v <= limit))
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Expects params already trimmed, or blanks alone would not count as missing. Text that is not a
// number and a number beyond limit are both reported as out of range.
bool ScpiSession::register_param(std::string_view params, unsigned limit, unsigned& out)
{
    if (params.empty())
        push_error(ScpiError::missing_parameter);
    else if (!register_value(params, limit, out))
        push_error(ScpiError::data_out_of_range);
    else
        return true;
    return false;
}

// h is in upper case, with its '*' but without the '?', which query stands for. Each test names
// the form it accepts; a form not accepted, such as *IDN without '?', runs through to the
// undefined header at the end.
std::string ScpiSession::common(const std::string& h, bool query, std::string_view params, bool output_pending)
{
    params = scpi_trim(params);
    auto no_params = [&] {
        if (params.empty())
            return true;
        push_error(ScpiError::parameter_not_allowed);
        return false;
    };
    // Serves the two 8-bit enable registers through a reference. The limit of 255 means the cast
    // drops no bits.
    auto enable = [&](uint8_t& reg) -> std::string {
        if (query)
            return no_params() ? std::to_string(reg) : std::string();
        if (unsigned v = 0; register_param(params, 255, v))
            reg = static_cast<uint8_t>(v);
        return {};
    };
    if (h == "*IDN" && query)
        return no_params() ? c_.identity() : std::string();
    if (h == "*OPC" || (h == "*WAI" && !query)) {
        if (!no_params())
            return {};
        // Every command is carried out before the next is read, but for a
        // single sweep: the rest waits for its end (handle holds it).
        if (c_.sweep_pending()) {
            // *OPC lets the rest of the message run on and leaves its bit to update_opc. *OPC? and
            // *WAI set held_, so run_units stops right after this unit.
            if (h == "*OPC" && !query) {
                opc_armed_ = true;
            } else {
                held_ = true;
                held_opc_ = query;
            }
            return {};
        }
        if (h == "*WAI")
            return {};
        // With no sweep pending the operation is complete already: *OPC? answers at once, and *OPC
        // sets its event bit and, through the comma operator, returns an empty string.
        return query ? "1" : (status_.set_event(esr::operation_complete), std::string());
    }
    if (h == "*ESR" && query) {
        if (!no_params())
            return {};
        return std::to_string(status_.take_events());
    }
    if (h == "*ESE")
        return enable(status_.event_enable());
    if (h == "*SRE")
        return enable(status_.service_enable());
    // output_pending is true when an earlier unit of the same message has already produced an
    // answer.
    if (h == "*STB" && query)
        return no_params() ? std::to_string(status_.status_byte(output_pending, oper_event())) : std::string();
    if (h == "*TST" && query)
        return no_params() ? "0" : std::string();  // nothing of the driver's own to fail
    if (h == "*OPT" && query)
        return no_params() ? "0" : std::string();  // no options
    if (h == "*CLS" && !query) {
        if (no_params()) {
            status_.clear();
        }
        return {};
    }
    if (h == "*TRG" && !query) {
        if (no_params())
            bus_trigger();
        return {};
    }
    if ((h == "*SAV" || h == "*RCL") && !query) {
        // Setups 0 to 9, kept in the run's state directory.
        unsigned n = 0;
        if (!register_param(params, setup_count - 1, n))
            return {};
        // For these two commands unavailable and refused have meanings of their own, so they are
        // mapped here before set_result could report them as missing hardware or a value out of
        // range.
        const SetResult r = h == "*SAV" ? c_.save_setup(n) : c_.recall_setup(n);
        if (r == SetResult::unavailable)
            push_error(ScpiError::mass_storage);  // no state directory, or it cannot be written
        else if (r == SetResult::refused)
            push_error(ScpiError::illegal_parameter_value);  // nothing saved there
        else
            set_result(r);
        return {};
    }
    if (h == "*RST" && !query) {
        if (no_params())
            set_result(c_.reset());
        return {};
    }
    push_error(ScpiError::undefined_header);
    return {};
}

std::string ScpiSession::status(ScpiHeader h, bool query, std::string_view params)
{
    params = scpi_trim(params);
    if (h == Header::status_preset) {
        if (query) {
            push_error(ScpiError::undefined_header);
        } else if (!params.empty()) {
            push_error(ScpiError::parameter_not_allowed);
        } else {
            status_.preset();
        }
        return {};
    }
    const bool enable = h == Header::oper_enable || h == Header::ques_enable;
    // For the condition and event headers the reference is bound but not used: their queries are
    // answered further down, and their set form is refused before reg is written.
    uint16_t& reg = h == Header::oper_enable ? status_.operation_enable() : status_.questionable_enable();
    if (query) {
        if (!params.empty()) {
            push_error(ScpiError::parameter_not_allowed);
            return {};
        }
        if (enable)
            return std::to_string(reg);
        // The operation register's one condition is SWEeping; its event is
        // latched when a sweep starts, and cleared by reading it. Nothing
        // questionable ever occurs on these boards.
        if (h == Header::oper_condition)
            return c_.sweep_running() ? std::to_string(oper::sweeping) : "0";
        if (h == Header::oper_event) {
            // The value is taken before sweeps_seen_ catches up with the counter; in the other
            // order the answer would come out as 0.
            const uint16_t v = oper_event();
            sweeps_seen_ = c_.sweeps_started();
            return std::to_string(v);
        }
        return "0";
    }
    if (!enable) {
        push_error(ScpiError::undefined_header);
        return {};
    }
    // The limit of 32767 keeps the top bit of the 16-bit register at zero.
    if (unsigned v = 0; register_param(params, 32767, v))
        reg = static_cast<uint16_t>(v);
    return {};
}

std::string ScpiSession::next_error() { return status_.next_error(); }

// No latch is stored: the event stands while the controller's count of started sweeps differs from
// the count this session last took note of. A sweep that has already ended thus still shows.
uint16_t ScpiSession::oper_event() const
{
    return c_.sweeps_started() != sweeps_seen_ ? oper::sweeping : 0;
}

void ScpiSession::update_opc()
{
    // *OPC given during a single sweep sets its bit at the sweep's end.
    if (opc_armed_ && !c_.sweep_pending()) {
        // Disarmed first, so that one *OPC sets its bit once however often this is called
        // afterwards.
        opc_armed_ = false;
        status_.set_event(esr::operation_complete);
    }
}

// Runs the units of message from index from on. path, response and any are carried in and out, so
// that a resumed message goes on at its level and adds to the answers it already has.
std::string ScpiSession::run_units(std::string_view message, size_t from, std::string& path, std::string& response,
                                   bool& any)
{
    size_t start = from;
    for (size_t i = from; i <= message.size(); ++i) {
        if (i != message.size() && message[i] != ';')
            continue;
        const std::string_view u = scpi_trim(message.substr(start, i - start));
        start = i + 1;
        if (u.empty())
            continue;
        // The header ends at the first white space and the rest is its parameters: "FREQ? MAX"
        // gives "FREQ?" and " MAX".
        size_t split = 0;
        while (split < u.size() && !std::isspace(static_cast<unsigned char>(u[split])))
            ++split;
        const std::string out = unit(u.substr(0, split), u.substr(split), path, any);
        // An empty string means no answer and adds no ';'. A query that succeeds must therefore
        // return some text, which is why the list queries answer a zero for an empty list.
        if (!out.empty()) {
            if (any)
                response += ';';
            response += out;
            any = true;
        }
        if (held_) {
            // The rest of the message waits with what it answered so far.
            held_rest_ = start <= message.size() ? std::string(message.substr(start)) : std::string();
            held_path_ = path;
            held_response_ = response;
            held_any_ = any;
            return {};
        }
    }
    return any ? response + "\n" : std::string();
}

std::string ScpiSession::handle(std::string_view message)
{
    // The server waits for ready() and resumes a held message before it
    // hands in another; a caller that does not drops what was held.
    held_ = false;
    held_trigger_ = false;
    // Done before the units run, so that an event query in this message already sees the bit of a
    // sweep that has ended.
    update_opc();
    std::string response;
    bool any = false;
    std::string path;  // every message starts at the root
    return run_units(message, 0, path, response, any);
}

// Drops the held message and an armed *OPC. The error queue and the status registers are not
// touched.
void ScpiSession::clear()
{
    held_ = false;
    held_rest_.clear();
    held_path_.clear();
    held_response_.clear();
    held_any_ = false;
    held_opc_ = false;
    held_trigger_ = false;
    opc_armed_ = false;
}

std::string ScpiSession::resume(bool& /*close*/)
{
    update_opc();
    // Cleared before the rest runs: run_units stops after any unit that finds held_ set, so a flag
    // left over would stop it at once. A unit in the rest may set it again and hold what follows.
    held_ = false;
    held_trigger_ = false;
    std::string response = std::move(held_response_);
    bool any = held_any_;
    if (held_opc_) {
        if (any)
            response += ';';
        response += "1";
        any = true;
    }
    // Moved into a local because run_units reads it through a view and may assign held_rest_ when
    // a later unit holds again; reading from the member itself would then go wrong.
    const std::string rest = std::move(held_rest_);
    std::string path = std::move(held_path_);
    return run_units(rest, 0, path, response, any);
}

}  // namespace tirelk
