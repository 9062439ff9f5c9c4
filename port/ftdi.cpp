// The FTDI adapter's row: finding the adapter (libftdi's device strings, or
// the one FT232R/FT232H attached), bit-bang mode before any byte, the rate,
// and one bulk transfer per flush. At exit the adapter is closed without
// leaving bit-bang mode, so the lines keep the last levels written, as a
// parallel port's latch does; the kernel's serial driver, detached by
// libftdi on open, is not attached again (it would reprogram the chip and
// move the lines).
#include "port/ftdi.h"

#include <cstdio>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <memory>
#include <unistd.h>

namespace tirelk {

namespace {

// libftdi 1.5's results of ftdi_usb_open_string that this open tells apart.
namespace open_string {
constexpr int not_found = -3;       // "usb device not found"
constexpr int cannot_open = -4;     // "unable to open device": no access to its node
constexpr int no_description = -8; // "get product description failed": its strings cannot be read
constexpr int no_serial = -9;       // "get serial number failed": no adapter with that serial
constexpr int bad_format = -11;     // "illegal description format"
}  // namespace open_string
// ... and of ftdi_usb_open_dev.
namespace open_dev {
constexpr int cannot_open = -4;     // "unable to open device"
}  // namespace open_dev

constexpr int ftdi_vendor = 0x0403;
constexpr int ft232r_product = 0x6001, ft232h_product = 0x6014;

std::string hex4(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

// What libusb sees of FTDI's vendor id, for the "no adapter" message.
std::string ftdi_devices_seen()
{
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0)
        return "libusb cannot be started";
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(usb, &list);
    std::string seen;
    int ftdi = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != ftdi_vendor)
            continue;
        ++ftdi;
        seen += (seen.empty() ? "" : ", ") + hex4(d.idVendor) + ":" + hex4(d.idProduct) + " at " +
                std::to_string(libusb_get_bus_number(list[i])) + "/" + std::to_string(libusb_get_device_address(list[i]));
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(usb);
    return ftdi == 0 ? "libusb sees no device of FTDI's vendor id 0403 (" + std::to_string(n < 0 ? 0 : n) +
                           " USB devices in all)"
                     : "libusb sees of vendor 0403 only: " + seen;
}

bool valid_desc(const std::string& d)
{
    if (d.size() < 3 || d[1] != ':' || (d[0] != 'd' && d[0] != 'i' && d[0] != 's'))
        return false;
    const std::string rest = d.substr(2);
    if (d[0] == 'd')
        return rest.find('/') != std::string::npos && rest.find_first_not_of("0123456789/") == std::string::npos;
    size_t colons = 0;
    for (char c : rest)
        colons += c == ':';
    return d[0] == 'i' ? (colons == 1 || colons == 2) : colons >= 2;
}

// The device node libusb opens for an adapter.
std::string usb_node(libusb_device* d)
{
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(libusb_get_bus_number(d)),
                  static_cast<unsigned>(libusb_get_device_address(d)));
    return path;
}

}  // namespace

bool parse_ftdi_port(const std::string& port_arg, FtdiChoice& out, std::string& why)
{
    FtdiChoice s;
    std::string rest;
    if (port_arg == "ftdi" || port_arg.rfind("ftdi@", 0) == 0)
        rest = port_arg.substr(4);
    else if (port_arg.rfind("ftdi:", 0) == 0)
        rest = port_arg.substr(5);
    else {
        why = "an FTDI adapter is ftdi[:DESC][:MAP][@RATE]";
        return false;
    }
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string rate = rest.substr(at + 1);
        if (rate.empty() || rate.size() > 7 || rate.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(rate) < 100) {
            why = "the rate after @ is a number of bytes a second, from 100 to 9999999";
            return false;
        }
        s.rate = std::stoi(rate);
        rest.resize(at);
    }
    // A MAP is the last field, the one with NAME=N in it (no DESC has '=').
    if (const size_t eq = rest.find('='); eq != std::string::npos) {
        const size_t colon = rest.rfind(':', eq);
        const std::string map = colon == std::string::npos ? rest : rest.substr(colon + 1);
        if (!parse_line_map(map, 7, s.map, why))
            return false;
        for (size_t i = 0; i < s.map.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (s.map[i] == s.map[j]) {
                    why = "D" + std::to_string(s.map[i]) + " is named for both " + driven_lines[j].name + " and " +
                          driven_lines[i].name;
                    return false;
                }
        rest.resize(colon == std::string::npos ? 0 : colon);
    }
    if (!rest.empty() && !valid_desc(rest)) {
        why = "'" + rest + "' is none of libftdi's device strings (d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, "
              "s:VID:PID:SERIAL)";
        return false;
    }
    s.desc = rest;
    out = s;
    return true;
}

uint8_t ftdi_pins(const LineMap& map, uint8_t value)
{
    // The default map sends the byte as it is, as the adapter always has.
    if (map == ftdi_default_map)
        return value;
    uint8_t pins = 0;
    for (size_t i = 0; i < driven_lines.size(); ++i)
        if (value & driven_lines[i].mask)
            pins |= static_cast<uint8_t>(1u << map[i]);
    return pins;
}

uint8_t ftdi_direction(const LineMap& map)
{
    uint8_t out = 0;
    for (const uint32_t pin : map)
        out |= static_cast<uint8_t>(1u << pin);
    return out;
}

FtdiContext::FtdiContext() : ctx_(ftdi_new()) {}

FtdiContext::~FtdiContext()
{
    if (!ctx_)
        return;
    if (open_)
        ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
}

void FtdiPort::write(uint8_t value)
{
    held_ = value;
    if (lost_.empty())
        queue_.push_back(ftdi_pins(map_, value));
}

void FtdiPort::flush()
{
    if (queue_.empty() || !lost_.empty())
        return;
    const int n = ftdi_write_data(ctx_.get(), queue_.data(), static_cast<int>(queue_.size()));
    if (n != static_cast<int>(queue_.size()))
        lost_ = std::string("writing to the FTDI adapter failed: ") + ftdi_get_error_string(ctx_.get()) +
                "; the boards are no longer being programmed";
    queue_.clear();
}

bool ftdi_claims(const std::string& port_arg)
{
    return port_arg == "ftdi" || port_arg.rfind("ftdi:", 0) == 0 || port_arg.rfind("ftdi@", 0) == 0;
}

std::unique_ptr<Port> open_ftdi(const PortRequest& request, PortFailure& failure)
{
    failure = PortFailure{};
    FtdiChoice want;
    std::string why;
    if (!parse_ftdi_port(request.port_arg, want, why)) {
        failure.bad_value = why;
        return {};
    }
    auto fail = [&](const std::string& what, const std::string& fix = "") {
        failure.attempts.push_back({"FTDI", what, fix});
        return nullptr;
    };
    FtdiContext context;
    ftdi_context* const ctx = context.get();
    if (!ctx)
        return fail("libftdi cannot be started");
    const std::string permission_fix =
        "The adapters belong to group plugdev through the package's udev rule: add yourself to it (sudo usermod "
        "-aG plugdev $USER) and log in again";
    const std::string busy_fix = "Its device node is open to this user: another program may have the adapter (a "
                                 "serial terminal, another tirelku), or it was plugged in a moment ago; try again";
    std::string node;  // the adapter's device node, when it is known
    int rc = 0;
    if (!want.desc.empty()) {
        rc = ftdi_usb_open_string(ctx, want.desc.c_str());
        if (rc == open_string::not_found || rc == open_string::no_serial || rc == open_string::bad_format)
            return fail("no FTDI adapter matches " + want.desc + " (" + ftdi_devices_seen() + ")");
        if (rc == open_string::no_description)  // its strings cannot be read: no access
            rc = open_string::cannot_open;
    } else {
        std::vector<libusb_device*> devices;
        for (const int product : {ft232r_product, ft232h_product}) {
            ftdi_device_list* list = nullptr;
            if (ftdi_usb_find_all(ctx, &list, ftdi_vendor, product) > 0)
                for (ftdi_device_list* d = list; d; d = d->next)
                    devices.push_back(libusb_ref_device(d->dev));
            ftdi_list_free(&list);
        }
        if (devices.empty())
            return fail("no FT232R (0403:6001) or FT232H (0403:6014) adapter (" + ftdi_devices_seen() + ")");
        if (devices.size() > 1) {
            std::string which;
            for (libusb_device* d : devices) {
                char serial[128] = "";
                ftdi_usb_get_strings2(ctx, d, nullptr, 0, nullptr, 0, serial, sizeof serial);
                which += (which.empty() ? "" : ", ") + std::string("serial ") + (serial[0] ? serial : "(none)") +
                         " at " + std::to_string(libusb_get_bus_number(d)) + "/" +
                         std::to_string(libusb_get_device_address(d));
                libusb_unref_device(d);
            }
            return fail(std::to_string(devices.size()) + " FTDI adapters are attached (" + which +
                        "): name one, --port ftdi:s:0x0403:0x6001:SERIAL or ftdi:d:BUS/ADDR");
        }
        rc = ftdi_usb_open_dev(ctx, devices[0]);
        node = usb_node(devices[0]);
        libusb_unref_device(devices[0]);
    }
    // Both open calls say "unable to open device" with the same number. The
    // group is the fix only when access is what is missing: not as root, nor
    // with a device node open to this user (an adapter another program holds,
    // or one still being set up after it was plugged in).
    const bool denied = geteuid() != 0 && (node.empty() || access(node.c_str(), R_OK | W_OK) != 0);
    if (rc == open_string::cannot_open || rc == open_dev::cannot_open)
        return fail(std::string("cannot open the FTDI adapter: ") + ftdi_get_error_string(ctx),
                    denied ? permission_fix : busy_fix);
    if (rc < 0)
        return fail(std::string("cannot open the FTDI adapter: ") + ftdi_get_error_string(ctx));
    context.opened();
    // Bit-bang before anything else: a byte sent in serial mode would go out
    // on TXD as a character, not as levels.
    if (ftdi_set_bitmode(ctx, ftdi_direction(want.map), BITMODE_BITBANG) < 0) {
        const std::string e = ftdi_get_error_string(ctx);
        return fail("the FTDI adapter refuses bit-bang mode: " + e);
    }
    if (ftdi_set_baudrate(ctx, want.rate) < 0) {
        const std::string e = ftdi_get_error_string(ctx);
        return fail("the FTDI adapter refuses the rate " + std::to_string(want.rate) + ": " + e);
    }
    // One bulk transfer per flush: a full reload is 170 bytes.
    ftdi_write_data_set_chunksize(ctx, 4096);
    return std::make_unique<FtdiPort>(std::move(context), want.map);
}

}  // namespace tirelk
