// The panel's page and its assets, built into the program from net/panel/
// (nothing is read from disk at run time, nothing fetched from elsewhere).
#pragma once

#include <span>
#include <string_view>

namespace tirelk {

struct PanelAsset {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    std::string_view body;
};

std::span<const PanelAsset> panel_assets();

}  // namespace tirelk
