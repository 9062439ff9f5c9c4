// Finding the kernel's parport for an I/O address.
#pragma once

#include <string>
#include <vector>

namespace tirelk {

struct Parport {
    std::string name;  // "parport0"
    long base = -1;    // I/O address of the data register, -1 when unreadable
};

// The parports listed under proc_dir (normally /proc/sys/dev/parport), in
// name order; each one's base-addr file holds the base in decimal, a tab and
// a second number.
std::vector<Parport> list_parports(const std::string& proc_dir);

// The device node (dev_dir + "/parportN") of the parport at `base`, or empty
// with `why` saying what was found instead.
std::string find_parport_device(const std::string& proc_dir, const std::string& dev_dir, long base, std::string& why);

}  // namespace tirelk
