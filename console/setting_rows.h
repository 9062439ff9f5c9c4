// The console's settings other than the frequency, one row each: the line
// that sets it, how its value is written, what a network set of it is noted
// as, its word on the page and the range its line takes. The console's
// remote sets, the notes, SCPI and the page all take them from here.
#pragma once

#include <span>
#include <string>

#include "console/set_result.h"
#include "plan/synth.h"

namespace tirelk {

// How a value is written: a frequency in MHz, a whole number, a bit pattern
// in hex.
enum class SettingKind { MHz, whole, hex };

struct SettingRow {
    Setting which;
    char letter;        // the console line: the letter, then the value
    SettingKind kind;
    const char* note;   // "offset" in the note "network offset -0.500000MHz"
    const char* unit;   // after the value in the note ("MHz", "%"), or ""
    const char* word;   // the page's "set WORD VALUE" (a frequency in Hz)
    double lo, hi;      // a whole value's range as its line reads it (a long, 32 bits, a short)
    bool charge_pump;   // only on a board with the charge-pump command
    double (*value)(const Settings& st);  // its value now
};

std::span<const SettingRow> setting_rows();
const SettingRow& setting_row(Setting which);

// The console line that sets the row's value: "o-0.5", "r50", "c48".
std::string setting_line(const SettingRow& row, double value);
// What a network set of it is noted as, as the console's message says the
// value: "offset -0.500000MHz", "C 0x48", "charge pump 50%".
std::string setting_note(const SettingRow& row, double value);

}  // namespace tirelk
