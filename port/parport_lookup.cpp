// Reads /proc/sys/dev/parport/<name>/base-addr for every parportN.
#include "port/parport_lookup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tirelk {

namespace {

bool is_parport_name(const std::string& name)
{
    // The length check matters because all_of is true for an empty range, so a bare "parport"
    // would pass. Only digits can follow, which the stol calls in the sort rely on.
    return name.size() > 7 && name.rfind("parport", 0) == 0 &&
           std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string hex(long value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", value);
    return buf;
}

}  // namespace

std::vector<Parport> list_parports(const std::string& proc_dir)
{
    std::vector<Parport> found;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(proc_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_parport_name(name))
            continue;
        Parport p{name, -1};
        std::ifstream f(entry.path() / "base-addr");
        long base;
        // Reading stops at the tab. A port whose read fails stays listed with -1, so the lookup's
        // message can still name it.
        if (f >> base)
            p.base = base;
        found.push_back(p);
    }
    // Compared as numbers, since as text parport10 would come before parport2.
    std::sort(found.begin(), found.end(), [](const Parport& a, const Parport& b) {
        return std::stol(a.name.substr(7)) < std::stol(b.name.substr(7));
    });
    return found;
}

std::string find_parport_device(const std::string& proc_dir, const std::string& dev_dir, long base, std::string& why)
{
    const std::vector<Parport> ports = list_parports(proc_dir);
    for (const Parport& p : ports)
        if (p.base == base)
            return dev_dir + "/" + p.name;
    if (ports.empty()) {
        why = "the kernel lists no parallel port (" + proc_dir + " is empty or missing; is parport_pc loaded?)";
        return {};
    }
    // For base 888 with one port at 632: "no parallel port of the kernel is at 0x378 (found:
    // parport0 at 0x278)".
    why = "no parallel port of the kernel is at " + hex(base) + " (found:";
    for (const Parport& p : ports)
        why += " " + p.name + (p.base < 0 ? " with an unreadable base-addr" : " at " + hex(p.base));
    why += ")";
    return {};
}

}  // namespace tirelk
