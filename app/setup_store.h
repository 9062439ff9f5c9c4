// Saved setups in the run's state directory: one file per setup number
// ("setup-3"), the console lines that make it, one a line. A file is written
// beside its place, flushed to the disk and renamed over it, so that a power
// cut leaves the old setup or the new one, never a part.
#pragma once

#include <string>
#include <vector>

namespace tirelk {

// False, with error one line, when it cannot be written.
bool store_setup(const std::string& dir, unsigned n, const std::vector<std::string>& lines, std::string& error);
// False when none is saved under n, or its file cannot be read as one.
bool load_setup(const std::string& dir, unsigned n, std::vector<std::string>& lines);
// Whether dir can hold setups (a directory); error says why not.
bool setup_dir_ok(const std::string& dir, std::string& error);

}  // namespace tirelk
