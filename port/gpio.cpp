// The GPIO chip's row: finding the chip (by path, name or label), checking
// the lines before taking them, and one GPIO_V2_LINE_SET_VALUES_IOCTL per
// port write. The kernel's v2 line ioctls are used directly: one request
// holds all five lines, and one call sets all of them (libgpiod 1.6's
// per-line call on a bulk request sets the wrong lines).
#include "port/gpio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <memory>
#include <vector>

namespace tirelk {

namespace {

// Bit i of a line request's values is its line i: all five driven lines.
constexpr uint64_t all_requested = (uint64_t{1} << driven_lines.size()) - 1;

// The Raspberry Pi's header chip: Pi 3 and older, Pi 4, Pi 5.
constexpr const char* pi_labels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};

// One gpiochip entry as list_chips found it. When the open or the info ioctl fails, label stays
// empty and lines stays 0, so such a chip can still be matched by path or name, but not by label.
struct Chip {
    std::string path;
    std::string name;
    std::string label;
    uint32_t lines = 0;
    int open_error = 0;  // errno of a chip that could not be opened: its label is not known
};

// How to get at a chip that refuses the user.
constexpr const char* permission_fix =
    "On Raspberry Pi OS add yourself to group gpio (sudo usermod -aG gpio $USER) and log in again; elsewhere "
    "give the chip to a group with a udev rule, e.g. SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", "
    "GROUP=\"gpio\", MODE=\"0660\"";

// Both codes mean the user lacks the rights, the one case in which permission_fix is offered as
// the way out.
bool refused(int err) { return err == EACCES || err == EPERM; }

// Opens each chip read-only, just long enough to read its label and line count. Chips that cannot
// be opened stay in the list with their errno, which open_gpio_port needs to explain a failed
// search. A directory that cannot be read gives an empty list.
std::vector<Chip> list_chips(Sys& sys, const std::string& dev_dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dev_dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "gpiochip", 8) == 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    // Shorter names first, so gpiochip2 comes before gpiochip10, which a plain string compare
    // would reverse. readdir promises no order, and the search in open_gpio_port takes the first
    // match.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<Chip> chips;
    for (const std::string& n : names) {
        Chip c{dev_dir + "/" + n, n, "", 0};
        const SysFd fd(sys, sys.open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            c.open_error = errno;
        gpiochip_info info{};
        // A chip that opens but fails this call keeps open_error 0 and 0 lines, so open_gpio_port
        // then turns down any offset on it as past the last line.
        if (fd.get() >= 0 && sys.ioctl(fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) == 0) {
            c.label = info.label;
            c.lines = info.lines;
        }
        chips.push_back(c);
    }
    return chips;
}

// The tail of the "no chip" message, for instance: present: gpiochip0 "pinctrl-bcm2711" (58
// lines), gpiochip1 (cannot open: Permission denied).
std::string chips_text(const std::vector<Chip>& chips)
{
    if (chips.empty())
        return "no GPIO chip at all";
    std::string s;
    for (const Chip& c : chips)
        s += (s.empty() ? "" : ", ") + c.name +
             (c.open_error ? std::string(" (cannot open: ") + std::strerror(c.open_error) + ")"
                           : " \"" + c.label + "\" (" + std::to_string(c.lines) + " lines)");
    return "present: " + s;
}


}  // namespace

// Works on a local copy and assigns out only on success, so a refused value leaves the caller's
// settings as they were.
bool parse_gpio_port(const std::string& port_arg, GpioLines& out, std::string& why)
{
    GpioLines s;
    if (port_arg == "gpio") {
        out = s;
        return true;
    }
    if (port_arg.rfind("gpio:", 0) != 0) {
        why = "a GPIO chip is gpio[:CHIP[:MAP]]";
        return false;
    }
    const std::string rest = port_arg.substr(5);
    // The first colon ends the chip, so "gpio:gpiochip0:data=5,..." gives "gpiochip0" and the rest
    // as the map. A label that itself contains a colon therefore cannot be given here.
    const size_t colon = rest.find(':');
    s.chip = rest.substr(0, colon);
    if (s.chip.empty()) {
        why = "name the chip after gpio: (/dev/gpiochip0, gpiochip0 or its label)";
        return false;
    }
    // 99999 is the largest number five digits can hold, and it makes parse_line_map word its error
    // with OFFSET instead of a range. The chip's real line count is checked in open_gpio_port,
    // once the chip is known.
    if (colon != std::string::npos && !parse_line_map(rest.substr(colon + 1), 99999, s.map, why))
        return false;
    out = s;
    return true;
}

// The descriptor is the line request's, not the chip's; closing it gives the lines back to the
// kernel. sys_ is a reference, so the Sys has to outlive the port.
GpioPort::~GpioPort() { sys_.close(fd_); }

void GpioPort::write(uint8_t value)
{
    // Stored before the check for a lost port, so read() goes on answering the last byte written
    // even after a failure.
    held_ = value;
    if (!lost_.empty())
        return;
    gpio_v2_line_values v{};
    v.mask = all_requested;
    // Moves each bit from its place in the data register to its line's index in the request: a
    // line with mask 0x20 at index 4 turns value 0x20 into bits 0x10.
    for (size_t i = 0; i < driven_lines.size(); ++i)
        v.bits |= static_cast<uint64_t>((value & driven_lines[i].mask) != 0) << i;
    if (sys_.ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) < 0)
        lost_ = std::string("setting the lines of ") + chip_ + " failed: " + std::strerror(errno) +
                "; the boards are no longer being programmed";
}

std::unique_ptr<Port> open_gpio_port(Sys& sys, const std::string& program, const GpioLines& want,
                                     const std::string& dev_dir,
                                     PortFailure& failure)
{
    failure = PortFailure{};
    // Records one attempt and returns null, so each check below can report and leave in a single
    // statement.
    auto fail = [&](const std::string& why, const std::string& fix = "") {
        failure.attempts.push_back({"GPIO", why, fix});
        return nullptr;
    };
    const std::vector<Chip> chips = list_chips(sys, dev_dir);
    const Chip* chip = nullptr;
    for (const Chip& c : chips) {
        // With no chip named, only a label from pi_labels will do; with one named, its path, name
        // or label must be equal to the text given.
        const bool pi = want.chip.empty() && std::any_of(std::begin(pi_labels), std::end(pi_labels),
                                                        [&](const char* l) { return c.label == l; });
        if (pi || (!want.chip.empty() && (want.chip == c.path || want.chip == c.name || want.chip == c.label))) {
            chip = &c;
            break;
        }
    }
    if (!chip) {
        // A chip that refused the user may well be the one asked for: its
        // label could not be read. Say so, with the way to get at it.
        for (const Chip& c : chips)
            if (refused(c.open_error))
                return fail("cannot open " + c.path + ": " + std::strerror(c.open_error), permission_fix);
        const std::string what = want.chip.empty() ? "no Raspberry Pi GPIO chip" : "no GPIO chip " + want.chip;
        return fail(what + " (" + chips_text(chips) + ")");
    }
    // The request holds the lines once made; the chip itself is closed on
    // every way out.
    const SysFd chip_fd(sys, sys.open(chip->path.c_str(), O_RDWR | O_CLOEXEC));
    const int fd = chip_fd.get();
    if (fd < 0) {
        // Saved at once, since building the message could change errno.
        const int err = errno;
        if (refused(err))
            return fail("cannot open " + chip->path + ": " + std::strerror(err), permission_fix);
        return fail("cannot open " + chip->path + ": " + std::strerror(err));
    }
    // Checks made before the request, so that the message can name the line at fault.
    // parse_line_map refuses a repeated name but not a repeated number: "data=17,clock=17" gets
    // through it and is stopped here.
    for (size_t i = 0; i < want.map.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (want.map[i] == want.map[j]) {
                return fail("line " + std::to_string(want.map[i]) + " is named for both " + driven_lines[j].name + " and " +
                            driven_lines[i].name);
            }
        }
        if (want.map[i] >= chip->lines) {
            return fail("line " + std::to_string(want.map[i]) + " (" + driven_lines[i].name + ") is past the last line of " +
                        chip->name + ", which has " + std::to_string(chip->lines));
        }
        gpio_v2_line_info info{};
        info.offset = want.map[i];
        // Serves only to name the holder: if this query fails, the loop goes on and the request
        // below decides. A line taken between the two is reported there as well.
        if (sys.ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 && (info.flags & GPIO_V2_LINE_FLAG_USED)) {
            const std::string holder = info.consumer[0] ? std::string("\"") + info.consumer + "\"" : "the kernel";
            return fail("line " + std::to_string(want.map[i]) + " (" + driven_lines[i].name + ") of " + chip->name +
                        " is held by " + holder);
        }
    }
    gpio_v2_line_request req{};
    // The order of offsets fixes which bit stands for which line; GpioPort::write and
    // all_requested rely on it being that of driven_lines.
    for (size_t i = 0; i < want.map.size(); ++i)
        req.offsets[i] = want.map[i];
    req.num_lines = static_cast<uint32_t>(want.map.size());
    // Cuts a program name that is too long for the kernel's fixed field and still ends it with a
    // zero byte.
    std::snprintf(req.consumer, sizeof req.consumer, "%s", program.c_str());
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = 0;  // all low
    req.config.attrs[0].mask = all_requested;
    if (sys.ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
        const int err = errno;
        return fail("cannot request the lines of " + chip->name + ": " + std::strerror(err));
    }
    // The port takes over req.fd, which stays valid after chip_fd closes the chip on return.
    return std::make_unique<GpioPort>(sys, req.fd, chip->name);
}

// Goes by file names in /dev alone and opens nothing, so a chip the user may not open counts too.
std::string gpio_found_here()
{
    bool any = false;
    if (DIR* d = opendir("/dev")) {
        while (const dirent* e = readdir(d))
            any = any || std::strncmp(e->d_name, "gpiochip", 8) == 0;
        closedir(d);
    }
    return any ? "This computer has GPIO chips: --port gpio drives the boards from them (by default the Raspberry "
                 "Pi's header, BCM 17, 27, 22, 23, 24; see --help)."
               : "";
}

// Also claims a bare "gpio:", which parse_gpio_port then refuses with its own explanation.
bool gpio_claims(const std::string& port_arg) { return port_arg == "gpio" || port_arg.rfind("gpio:", 0) == 0; }

// A value that does not parse goes into bad_value with no attempts listed; trouble with the chip
// or its lines is listed under attempts.
std::unique_ptr<Port> open_gpio(const PortRequest& request, PortFailure& failure)
{
    GpioLines want;
    std::string why;
    if (!parse_gpio_port(request.port_arg, want, why)) {
        failure = PortFailure{};
        failure.bad_value = why;
        return {};
    }
    return open_gpio_port(request.sys, request.program, want, "/dev", failure);
}

}  // namespace tirelk
