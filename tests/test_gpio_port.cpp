// The GPIO chip backend on a stand-in for the kernel's GPIO character
// device: which chip is taken, the one request for the five lines, one
// set-values call per port write, and every way the open can fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <linux/gpio.h>
#include <map>
#include <unistd.h>

#include "port/gpio.h"
#include "run_program.h"

namespace tirelk {
namespace {

// Runs the GPIO port backend on an in-memory fake of the system calls, so no hardware is touched.
// The fixture's add() gives a chip both an entry in the fake's map and a file in a temporary
// device directory, and must come before open(). open() parses a port argument, opens the port
// through the fake and keeps the failure text in message. The tests then compare the port's
// behaviour with what the fake recorded: the line request, the set calls and their count. The last
// test covers the parser alone and one run of the real program.
struct FakeChip {
    std::string label;
    uint32_t lines;
    std::map<uint32_t, std::string> held;  // offset: consumer
};

// The chips by name; a chip that cannot be opened gives err.
struct FakeGpio : Sys {
    // Keyed by bare file name, because open() drops the directory from the path.
    std::map<std::string, FakeChip> chips;
    int open_errno = 0;
    // close() leaves entries here, so a descriptor still resolves to its chip after it is closed.
    std::map<int, std::string> fds;  // fd: chip name
    int next_fd = 10;
    gpio_v2_line_request request{};
    // Successful calls only; a set that fails through set_errno is not added.
    std::vector<std::pair<uint64_t, uint64_t>> sets;  // (bits, mask)
    int set_errno = 0;
    int requests = 0, closes = 0;

    int open(const char* path, int) override
    {
        const std::string name = std::filesystem::path(path).filename();
        // Looked up before open_errno, so an unknown name gives ENOENT even when every known chip
        // is set to refuse.
        if (!chips.count(name)) {
            errno = ENOENT;
            return -1;
        }
        if (open_errno) {
            errno = open_errno;
            return -1;
        }
        fds[next_fd] = name;
        return next_fd++;
    }
    int close(int) override
    {
        ++closes;
        return 0;
    }
    int ioctl(int fd, unsigned long req, void* arg) override
    {
        if (req == GPIO_GET_CHIPINFO_IOCTL) {
            auto* info = static_cast<gpiochip_info*>(arg);
            // at() throws for a descriptor that open() never handed out, so a stray call fails the
            // test instead of reading a made-up chip.
            const FakeChip& c = chips.at(fds.at(fd));
            std::snprintf(info->name, sizeof info->name, "%s", fds.at(fd).c_str());
            std::snprintf(info->label, sizeof info->label, "%s", c.label.c_str());
            info->lines = c.lines;
            return 0;
        }
        if (req == GPIO_V2_GET_LINEINFO_IOCTL) {
            auto* info = static_cast<gpio_v2_line_info*>(arg);
            const FakeChip& c = chips.at(fds.at(fd));
            // For a free line the struct goes back as the caller filled it; flags and consumer are
            // written only when the line is held.
            if (auto it = c.held.find(info->offset); it != c.held.end()) {
                info->flags = GPIO_V2_LINE_FLAG_USED;
                std::snprintf(info->consumer, sizeof info->consumer, "%s", it->second.c_str());
            }
            return 0;
        }
        if (req == GPIO_V2_GET_LINE_IOCTL) {
            ++requests;
            // Copied before fd is filled in, so the tests see the request as the backend sent it.
            request = *static_cast<gpio_v2_line_request*>(arg);
            // 99 stands for the descriptor of the requested lines. The set-values branch accepts
            // only this one, so a set sent to the chip's own descriptor ends in EINVAL.
            static_cast<gpio_v2_line_request*>(arg)->fd = 99;
            return 0;
        }
        if (req == GPIO_V2_LINE_SET_VALUES_IOCTL && fd == 99) {
            if (set_errno) {
                errno = set_errno;
                return -1;
            }
            const auto* v = static_cast<gpio_v2_line_values*>(arg);
            sets.emplace_back(v->bits, v->mask);
            return 0;
        }
        errno = EINVAL;
        return -1;
    }
    int ioperm(unsigned long, unsigned long, int) override { return -1; }
    unsigned char inb(unsigned short) override { return 0; }
    void outb(unsigned char, unsigned short) override {}
};

// A /dev with the fake's chips in it.
struct GpioFixture : testing::Test {
    FakeGpio sys;
    std::string dev = test::temp_path("gpio-dev");
    std::string message;

    void add(const std::string& name, const std::string& label, uint32_t lines)
    {
        sys.chips[name] = {label, lines, {}};
        // The file stays empty: the fake answers by name and never reads it.
        std::filesystem::create_directories(dev);
        ::close(::open((dev + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    void TearDown() override { std::filesystem::remove_all(dev); }
    std::unique_ptr<Port> open(const std::string& port_arg)
    {
        GpioLines want;
        std::string why;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns a port. A port argument that should fail to parse cannot be tested through this
        // helper.
        EXPECT_TRUE(parse_gpio_port(port_arg, want, why)) << why;
        PortFailure failure;
        auto port = open_gpio_port(sys, "tirelku", want, dev, failure);
        // Cleared on success, so a later assertion does not print the text of an earlier failure.
        message = port ? "" : failure_message(gpio_backend, "tirelku", port_arg, failure);
        return port;
    }
};

TEST_F(GpioFixture, OneRequestAndOneSetPerWriteReadsFromMemory)
{
    add("gpiochip0", "9030000.pl061", 8);
    // Offset 3 is skipped on purpose, so that from dds-transfer on a line's place in the request
    // differs from its offset on the chip: offset 4 is index 3 and offset 5 is index 4.
    auto port = open("gpio:gpiochip0:data=0,clock=1,dds-enable=2,dds-transfer=4,pll-enable=5");
    ASSERT_TRUE(port) << message;
    EXPECT_EQ(sys.requests, 1);
    EXPECT_EQ(std::vector<uint32_t>(sys.request.offsets, sys.request.offsets + sys.request.num_lines),
              (std::vector<uint32_t>{0, 1, 2, 4, 5}));
    EXPECT_STREQ(sys.request.consumer, "tirelku");
    EXPECT_EQ(sys.request.config.flags, GPIO_V2_LINE_FLAG_OUTPUT);
    EXPECT_EQ(sys.request.config.attrs[0].attr.values, 0u);  // all low
    // Mask bits count places in the request, not chip offsets: five lines give 0x1F, where offsets
    // 0, 1, 2, 4 and 5 would give 0x37.
    EXPECT_EQ(sys.request.config.attrs[0].mask, 0x1Fu);
    EXPECT_TRUE(sys.sets.empty());  // nothing is written before the first frame
    EXPECT_EQ(port->read(), 0x00);
    // D0 data, D1 clock, D2 DDS enable, D3 DDS transfer, D5 PLL enable: the
    // request's lines 0..4; D4, D6, D7 have none and stay in the byte held.
    for (const auto& [byte, bits] : std::vector<std::pair<uint8_t, uint64_t>>{
             {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08}, {0x20, 0x10}, {0xD0, 0x00}, {0xFF, 0x1F}}) {
        // Each byte must add exactly one call, even 0xD0, which drives no line high. 0x20 is D5,
        // the request's fifth line, hence bit 4 and 0x10.
        const size_t before = sys.sets.size();
        port->write(byte);
        ASSERT_EQ(sys.sets.size(), before + 1) << int(byte);
        EXPECT_EQ(sys.sets.back(), std::make_pair(bits, uint64_t{0x1F})) << int(byte);
        EXPECT_EQ(port->read(), byte);
        EXPECT_EQ(sys.sets.size(), before + 1);  // a read makes no call
    }
    EXPECT_EQ(port->lost(), "");
}

TEST_F(GpioFixture, TheRaspberryPisChipAndMapByDefault)
{
    add("gpiochip0", "9030000.pl061", 8);
    add("gpiochip1", "pinctrl-bcm2711", 58);
    ASSERT_TRUE(open("gpio")) << message;
    // 27 before 22 shows that the request keeps the order of the signals and is not sorted by
    // offset.
    EXPECT_EQ(std::vector<uint32_t>(sys.request.offsets, sys.request.offsets + 5),
              (std::vector<uint32_t>{17, 27, 22, 23, 24}));
    for (const char* chip : {"gpio:pinctrl-bcm2711", "gpio:gpiochip1"}) {
        FakeGpio fresh;
        fresh.chips = sys.chips;
        // Clears the descriptors and counters but keeps both chips. No port is alive here, since
        // each open() result is a temporary.
        sys = fresh;
        EXPECT_TRUE(open(chip)) << chip << message;
    }
}

TEST_F(GpioFixture, EveryFailureIsOneLineAndTakesNoLine)
{
    struct Case {
        const char* port_arg;
        int open_errno;
        const char* message_has;
    };
    // Every port argument here must get through the parser, as open() checks that first. So a line
    // named twice or past the end is found at opening: with 8 lines the last offset is 7, and 8 is
    // refused.
    const Case cases[] = {
        {"gpio:gpiochip7", 0, "no GPIO chip gpiochip7 (present: gpiochip0 \"9030000.pl061\" (8 lines))"},
        {"gpio", 0, "no Raspberry Pi GPIO chip (present: gpiochip0"},
        {"gpio:gpiochip0:data=0,clock=1,dds-enable=2,dds-transfer=4,pll-enable=8", 0,
         "line 8 (pll-enable) is past the last line of gpiochip0, which has 8"},
        {"gpio:9030000.pl061:data=0,clock=1,dds-enable=1,dds-transfer=4,pll-enable=5", 0,
         "line 1 is named for both clock and dds-enable"},
        {"gpio:gpiochip0:data=0,clock=1,dds-enable=2,dds-transfer=6,pll-enable=5", 0,
         "line 6 (dds-transfer) of gpiochip0 is held by \"gpio-keys\""},
        {"gpio:gpiochip0:data=0,clock=1,dds-enable=2,dds-transfer=4,pll-enable=5", EACCES,
         "Permission denied (On Raspberry Pi OS add yourself to group gpio"},
        // No access: the chip's label cannot be read, so neither the default
        // nor a label can match; the chip that refused is named, with the fix.
        {"gpio", EACCES, "gpiochip0: Permission denied (On Raspberry Pi OS add yourself to group gpio"},
        {"gpio:9030000.pl061", EACCES, "gpiochip0: Permission denied (On Raspberry Pi OS add yourself"},
        {"gpio:gpiochip0", EACCES, "gpiochip0: Permission denied (On Raspberry Pi OS add yourself"},
        {"gpio", EIO, "no Raspberry Pi GPIO chip (present: gpiochip0 (cannot open: Input/output error))"},
    };
    for (const Case& c : cases) {
        sys = FakeGpio{};
        add("gpiochip0", "9030000.pl061", 8);
        // Held in every case, but only the row with dds-transfer=6 asks for it.
        sys.chips["gpiochip0"].held[6] = "gpio-keys";
        sys.open_errno = c.open_errno;
        EXPECT_FALSE(open(c.port_arg)) << c.port_arg;
        EXPECT_NE(message.find(c.message_has), std::string::npos) << c.port_arg << ": " << message;
        // rfind with position 0 matches only at the start, so this checks the prefix.
        EXPECT_EQ(message.rfind("tirelku: ", 0), 0u) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_EQ(sys.requests, 0) << c.port_arg;
    }
}

TEST_F(GpioFixture, ASetThatFailsIsReportedOnceAndTheLinesAreLeftAlone)
{
    add("gpiochip0", "9030000.pl061", 8);
    auto port = open("gpio:gpiochip0:data=0,clock=1,dds-enable=2,dds-transfer=4,pll-enable=5");
    ASSERT_TRUE(port);
    // Set after the open, so that only the writes fail.
    sys.set_errno = ENODEV;
    port->write(0x02);
    const size_t sets = sys.sets.size();
    port->write(0x00);
    EXPECT_EQ(sys.sets.size(), sets) << "the lines are left alone";
    EXPECT_EQ(port->lost(), "setting the lines of gpiochip0 failed: No such device; the boards are no longer being programmed");
    // The byte held follows the last write even after the failure: 0x00, not the 0x02 of the
    // failed call.
    EXPECT_EQ(port->read(), 0x00);
}

TEST(GpioLines, MapsThatDoNotParse)
{
    // In turn: no chip, an empty chip name, signals left out, an unknown signal name, a line that
    // is no number, a signal given twice, and no gpio prefix.
    for (const char* bad : {"gpio:", "gpio::data=1", "gpio:c:data=1", "gpio:c:data=1,clock=2,dds-enable=3,dds-transfer=4,pll=5",
                            "gpio:c:data=1,clock=2,dds-enable=3,dds-transfer=4,pll-enable=x",
                            "gpio:c:data=1,data=2,dds-enable=3,dds-transfer=4,pll-enable=5", "gpiochip0"}) {
        GpioLines want;
        std::string why;
        EXPECT_FALSE(parse_gpio_port(bad, want, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    // On the real program: exit 2, one line, before the chip is looked at.
    const test::Outcome o = test::run_program(TIRELKU, {"--port", "gpio:gpiochip0:data=1"}, "f700\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    // data is given, so clock is the first signal without a line and the one named.
    EXPECT_EQ(o.err, "tirelku: bad --port value 'gpio:gpiochip0:data=1': the map gives no line for clock\n");
}

}  // namespace
}  // namespace tirelk
