// A set-user-ID program's privileges, given back once what needed them (the
// port) is open.
#pragma once

#include <string>

namespace tirelk {

// A set-user-ID program goes back to the real user and group for good.
// Returns false, with `why`, when that fails.
bool drop_privileges(std::string& why);

}  // namespace tirelk
