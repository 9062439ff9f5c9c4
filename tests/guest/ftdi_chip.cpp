// A stand-in FTDI chip for the USB gadget guest: it plays an FT232R (or
// FT232H) on the kernel's FunctionFS, so that libftdi, libusb, usbfs and
// usbcore on the host side of dummy_hcd are all real. It answers FTDI's
// vendor control requests as the chip's published command set (FTDI's
// AN232B application notes, libftdi's SIO_* requests) gives them, and logs
// every request and every bulk OUT transfer:
//   ctrl TYPE REQUEST VALUE INDEX      one a request (hex)
//   bulk MODE N HH HH ...              one a transfer: the bit mode then in force and the bytes
//   ftdi_chip FFS_DIR LOG r|h [stall-bitmode]
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// FTDI's requests (bRequest of a vendor request to the device).
enum : uint8_t {
    SIO_RESET = 0x00, SIO_MODEM_CTRL = 0x01, SIO_SET_FLOW_CTRL = 0x02, SIO_SET_BAUDRATE = 0x03,
    SIO_SET_DATA = 0x04, SIO_GET_MODEM_STATUS = 0x05, SIO_SET_EVENT_CHAR = 0x06, SIO_SET_ERROR_CHAR = 0x07,
    SIO_SET_LATENCY_TIMER = 0x09, SIO_GET_LATENCY_TIMER = 0x0A, SIO_SET_BITMODE = 0x0B, SIO_READ_PINS = 0x0C,
    SIO_READ_EEPROM = 0x90,
};

FILE* log_file = nullptr;
volatile int bit_mode = 0;     // high byte of SET_BITMODE's value: 0 serial, 1 async bit-bang
volatile uint8_t pins = 0;     // the last byte driven
uint8_t latency = 16;

struct Descriptors {
    usb_functionfs_descs_head_v2 head;
    __le32 fs_count, hs_count;
    struct {
        usb_interface_descriptor intf;
        usb_endpoint_descriptor_no_audio in, out;
    } __attribute__((packed)) fs, hs;
} __attribute__((packed));

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(log_file, format, ap);
    va_end(ap);
    std::fflush(log_file);
}

void fill(decltype(Descriptors::fs)& d, uint16_t packet)
{
    d.intf = {sizeof d.intf, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0};
    // Bulk IN then bulk OUT: dummy_hcd's endpoint names give them the
    // FT232R's addresses, 0x81 and 0x02.
    d.in = {sizeof d.in, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, htole16(packet), 0};
    d.out = {sizeof d.out, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, htole16(packet), 0};
}

// Bulk OUT: what the host writes. In bit-bang mode each byte is a level on
// the pins in turn.
void bulk_out(const std::string& dir)
{
    const int fd = open((dir + "/ep2").c_str(), O_RDWR);
    unsigned char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::string line = "bulk " + std::to_string(bit_mode) + " " + std::to_string(n);
        char hh[4];
        for (ssize_t i = 0; i < n; ++i) {
            std::snprintf(hh, sizeof hh, " %02x", buf[i]);
            line += hh;
        }
        log_line("%s\n", line.c_str());
        if (bit_mode)
            pins = buf[n - 1];
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string dir = argv[1];
    log_file = std::fopen(argv[2], "w");
    const bool high_speed = std::string(argv[3]) == "h";
    const bool stall_bitmode = argc > 4 && std::string(argv[4]) == "stall-bitmode";
    const int ep0 = open((dir + "/ep0").c_str(), O_RDWR);
    if (!log_file || ep0 < 0)
        return 1;
    Descriptors d{};
    d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.head.length = htole32(sizeof d);
    // FTDI's requests go to the device, not to an interface: without
    // ALL_CTRL_RECIP FunctionFS would never pass them on.
    d.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    d.fs_count = htole32(3);
    d.hs_count = htole32(3);
    fill(d.fs, 64);
    fill(d.hs, high_speed ? 512 : 64);
    const usb_functionfs_strings_head strings{htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof strings), 0, 0};
    if (write(ep0, &d, sizeof d) != static_cast<ssize_t>(sizeof d) ||
        write(ep0, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings)) {
        std::perror("ftdi_chip: descriptors");
        return 1;
    }
    std::thread(bulk_out, dir).detach();
    for (;;) {
        usb_functionfs_event e{};
        const ssize_t n = read(ep0, &e, sizeof e);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        if (e.type != FUNCTIONFS_SETUP)
            continue;
        const usb_ctrlrequest& r = e.u.setup;
        const uint16_t value = le16toh(r.wValue), index = le16toh(r.wIndex), length = le16toh(r.wLength);
        log_line("ctrl %02x %02x %04x %04x\n", r.bRequestType, r.bRequest, value, index);
        const bool in = r.bRequestType & USB_DIR_IN;
        unsigned char reply[64] = {};
        int reply_len = -1;  // -1: no data stage to answer
        bool stall = (r.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR;
        switch (r.bRequest) {
        case SIO_GET_MODEM_STATUS:
            reply[0] = 0x01;  // the chip's status bytes when idle
            reply[1] = 0x60;
            reply_len = 2;
            break;
        case SIO_GET_LATENCY_TIMER:
            reply[0] = latency;
            reply_len = 1;
            break;
        case SIO_READ_PINS:
            reply[0] = pins;
            reply_len = 1;
            break;
        case SIO_READ_EEPROM:
            reply_len = 2;  // a blank EEPROM word
            break;
        case SIO_SET_LATENCY_TIMER:
            latency = static_cast<uint8_t>(value);
            break;
        case SIO_SET_BITMODE:
            if (stall_bitmode)
                stall = true;
            else
                bit_mode = value >> 8;
            break;
        case SIO_RESET: case SIO_MODEM_CTRL: case SIO_SET_FLOW_CTRL: case SIO_SET_BAUDRATE: case SIO_SET_DATA:
        case SIO_SET_EVENT_CHAR: case SIO_SET_ERROR_CHAR:
            break;
        default:
            stall = true;
        }
        if (in && !stall && reply_len >= 0) {
            const int len = reply_len < length ? reply_len : length;
            if (write(ep0, reply, static_cast<size_t>(len)) < 0)
                log_line("reply failed %d\n", errno);
        } else if (stall) {
            // A transfer against the direction of the request stalls it.
            if (in)
                (void)!read(ep0, reply, 0);
            else
                (void)!write(ep0, reply, 0);
            log_line("stall %02x\n", r.bRequest);
        } else {
            // An OUT request: take its (empty) data stage, which acknowledges it.
            (void)!read(ep0, reply, length < sizeof reply ? length : sizeof reply);
        }
    }
}
