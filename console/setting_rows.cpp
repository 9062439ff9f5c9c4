// The settings table.
#include "console/setting_rows.h"

#include <cinttypes>
#include <cstdio>

#include "console/console.h"

namespace tirelk {

namespace {

// Doubles, as the row's lo and hi are; both limits are exact in a double. They are the 32-bit
// limits even where the platform's long is wider.
constexpr double long_min = -2147483648.0, long_max = 2147483647.0;

// The MHz rows leave lo and hi at 0, since only whole and bit-pattern values have a range here.
// The readers capture nothing, so each converts to the row's plain function pointer. C goes
// through uint32_t first: a stored -1 comes out as 4294967295, inside its range, instead of
// negative.
constexpr SettingRow rows[] = {
    {Setting::offset, 'o', SettingKind::MHz, "offset", "MHz", "offset", 0, 0, false,
     [](const Settings& st) { return st.offset; }},
    {Setting::R, 'r', SettingKind::whole, "R", "", "R", long_min, long_max, false,
     [](const Settings& st) { return static_cast<double>(st.PLL_R); }},
    {Setting::C, 'c', SettingKind::hex, "C", "", "C", 0, 4294967295.0, false,
     [](const Settings& st) { return static_cast<double>(static_cast<uint32_t>(st.PLL_C)); }},
    {Setting::crystal, 'x', SettingKind::MHz, "crystal", "MHz", "crystal", 0, 0, false,
     [](const Settings& st) { return st.PLL_xtal; }},
    // The current the charge-pump field of C selects (NaN for a field no
    // step gives, set with c).
    {Setting::pump, 'i', SettingKind::whole, "charge pump", "%", "pump", -32768, 32767, true,
     [](const Settings& st) { return pump_current(st.PLL_C); }},
};

}  // namespace

// The table is static, so the span and references into it stay valid for the whole run.
std::span<const SettingRow> setting_rows() { return rows; }

const SettingRow& setting_row(Setting which)
{
    for (const SettingRow& row : rows)
        if (row.which == which)
            return row;
    return rows[0];  // every Setting has its row
}

std::string setting_line(const SettingRow& row, double value)
{
    char buf[64];
    switch (row.kind) {
    case SettingKind::MHz:
        std::snprintf(buf, sizeof buf, "%c%.17g", row.letter, value);  // read back to the same double
        break;
    case SettingKind::whole:
        std::snprintf(buf, sizeof buf, "%c%.0f", row.letter, value);
        break;
    case SettingKind::hex:
        // The cast needs a value that is not negative and not NaN, which the row's range of 0 to
        // 4294967295 gives; 72 becomes "c48".
        std::snprintf(buf, sizeof buf, "%c%lx", row.letter, static_cast<unsigned long>(value));
        break;
    }
    return buf;
}

std::string setting_note(const SettingRow& row, double value)
{
    // Room for %f of the largest double: 309 digits, the point and six decimals, besides the note
    // and unit.
    char buf[480];
    switch (row.kind) {
    case SettingKind::MHz:
        std::snprintf(buf, sizeof buf, "%s %f%s", row.note, value, row.unit);
        break;
    case SettingKind::whole:
        std::snprintf(buf, sizeof buf, "%s %.0f%s", row.note, value, row.unit);
        break;
    case SettingKind::hex:
        // Padded to two digits, unlike the console line: 5 is noted as "0x05" but set with "c5".
        std::snprintf(buf, sizeof buf, "%s 0x%02lx%s", row.note, static_cast<unsigned long>(value), row.unit);
        break;
    }
    return buf;
}

}  // namespace tirelk
