// The panel's token: a secret the page gives first when the port is not on
// loopback. Made at random for each run, or kept in a file so that a
// bookmarked URL outlives a restart.
#pragma once

#include <cstddef>
#include <string>

namespace tirelk {

constexpr size_t token_min = 32;   // characters: 128 bits in hex
constexpr size_t token_max = 128;

// A run's token. With no path a new secret of 128 random bits, in hex.
// Else the one kept in path: read when the file exists (one line of
// token_min to token_max letters, digits, '-' or '_', in a regular file only
// its owner may read or write), else made and written to a new file of mode
// 0600. On failure error is one line.
bool get_token(const std::string& path, std::string& token, std::string& error);

}  // namespace tirelk
