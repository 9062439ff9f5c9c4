// What a frequency set from outside the console (the network) came to: the
// console's remote_set_freq and the network's Controller answer with it.
#pragma once

namespace tirelk {

enum class SetResult {
    done,     // set and re-tuned
    refused,  // the boards cannot make it with the current R and crystal: nothing changed
    busy,     // the hop test (or a console re-tune) has the boards: nothing changed
    lost,     // the port to the boards is gone (an adapter pulled): the run ends
    unavailable,  // this board has no such setting (the charge pump on V): nothing changed
    conflict      // the settings leave nothing to do (a list without frequencies): nothing changed
};

// The settings the console's lines other than f set, from outside.
enum class Setting {
    offset,   // o<MHz>
    R,        // r<n>
    C,        // c<hex>
    crystal,  // x<MHz>
    pump,     // i<percent> (variant U)
};

}  // namespace tirelk
