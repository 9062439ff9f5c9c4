// The PLL and DDS frames byte for byte, and the register words of both boards.
#include <gtest/gtest.h>

#include "link/link.h"
#include "recording_port.h"

namespace tirelk {
namespace {

using test::Access;
using test::parse_traffic;
using test::RecordingPort;

// One operation run from a known line state, with its expected traffic as text: a plain hex byte
// is a write, one with r in front is a read, in the order they reach the port.
struct TrafficCase {
    const char* name;
    const Variant* variant;
    uint8_t initial;
    // A plain function pointer, so the lambdas in the table capture nothing and each fixes its own
    // argument.
    void (*op)(Link&);
    const char* traffic;
};

// A PLL row raises 0x20, then spends two writes on each bit: its level in 0x01, then the same with
// 0x02 added, so 20 22 is a zero and 21 23 a one. R 107 thus goes out as 0010 0000 0110 1011, or
// 0x206B, highest bit first, and the port is read again before 0x20 drops. A DDS row reads once,
// clears 0x08 in its first write, sends the lowest bit first and ends with 0x04 as it was found.
const TrafficCase traffic_cases[] = {
    {"R107_U_from_00", &variant_U, 0x00, [](Link& l) { load_R(l, 107); },
     "r00 20 20 22 20 22 21 23 20 22 20 22 20 22 20 22 20 22 20 22 21 23 21 23 20 22 21 23 20 22 21 23 21 23 r23 00"},
    {"C72_from_00", &variant_U, 0x00, [](Link& l) { load_C(l, 72); },
     "r00 20 20 22 21 23 20 22 20 22 21 23 20 22 20 22 20 22 r22 00"},
    {"DDS_default_word_from_00", &variant_U, 0x00, [](Link& l) { load_DDS_N(l, 0x36C8B439); },
     // bits sent: 1001 1100 0010 1101 0001 0011 0110 1100
     "r00 00 05 07 04 06 04 06 05 07 05 07 05 07 04 06 04 06 04 06 04 06 05 07 04 06 05 07 05 07 04 06 05 07"
     " 04 06 04 06 04 06 05 07 04 06 04 06 05 07 05 07 04 06 05 07 05 07 04 06 05 07 05 07 04 06 04 06 00"},
    {"transfer_from_00", &variant_U, 0x00, [](Link& l) { txfr_DDS(l); }, "r00 08 00"},
    {"R107_U_from_D0", &variant_U, 0xD0, [](Link& l) { load_R(l, 107); },
     "rD0 F0 F0 F2 F0 F2 F1 F3 F0 F2 F0 F2 F0 F2 F0 F2 F0 F2 F0 F2 F1 F3 F1 F3 F0 F2 F1 F3 F0 F2 F1 F3 F1 F3 rF3 D0"},
    {"DDS_word_1_from_24_keeps_both_enables", &variant_U, 0x24, [](Link& l) { load_DDS_N(l, 1); },
     "r24 24 25 27 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26"
     " 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24 26 24"},
    {"transfer_with_line_already_high_makes_no_edge", &variant_U, 0x08, [](Link& l) { txfr_DDS(l); }, "r08 08 08"},
    {"DDS_frame_clears_a_high_transfer_line", &variant_U, 0x0C, [](Link& l) { load_DDS_N(l, 0); },
     "r0C 04 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06"
     " 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04 06 04"},
};

class Traffic : public testing::TestWithParam<TrafficCase> {};

TEST_P(Traffic, MatchesWorkedBytes)
{
    const TrafficCase& c = GetParam();
    RecordingPort port(c.initial);
    Link link{port, *c.variant};
    c.op(link);
    // Reads are compared as well as writes, so an extra read or a repeated byte fails even if the
    // lines end at the right levels.
    EXPECT_EQ(port.log, parse_traffic(c.traffic));
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Link, Traffic, testing::ValuesIn(traffic_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct WordCase {
    const Variant* variant;
    int32_t R_value;  // or N
    bool is_N;
    int32_t word;
};

TEST(RegisterWords, BothBoards)
{
    // On U, N is split by 64: 6500 = 101 x 64 + 36 puts 0x65 and 0x24 under 0xB00000. R keeps 13
    // bits under 0x2000, so 8192 leaves 0x2000 and -1 gives 0x3FFF. On V the word is the number
    // itself.
    const WordCase cases[] = {
        {&variant_U, 6500, true, 0xB06524},   {&variant_U, 4032, true, 0xB03F00},
        {&variant_U, 262143, true, 0xBFFF3F}, {&variant_U, 107, false, 0x206B},
        {&variant_U, 8191, false, 0x3FFF},    {&variant_U, 8192, false, 0x2000},
        {&variant_U, -1, false, 0x3FFF},      {&variant_V, 210, true, 0xD2},
        {&variant_V, 45, false, 0x2D},
    };
    for (const WordCase& c : cases) {
        const int32_t got = c.is_N ? N_word(*c.variant, c.R_value) : R_word(*c.variant, c.R_value);
        EXPECT_EQ(got, c.word) << c.variant->name << (c.is_N ? " N=" : " R=") << c.R_value;
    }
}

// Bits as the PLL board would receive them, read back from the line levels.
std::string sent(const Variant& v, void (*op)(Link&, int32_t), int32_t value)
{
    RecordingPort port;
    Link link{port, v};
    op(link, value);
    return to_string(test::decode(port.log, 0));
}

TEST(RegisterWords, OnlyTheRegisterWidthIsSent)
{
    EXPECT_EQ(sent(variant_U, load_N, 6500), "PLL24:b06524");
    EXPECT_EQ(sent(variant_U, load_R, 107), "PLL16:206b");
    // 32768 is bit 15 alone, just above a 15-bit register, so only zeros go out; 65536 does the
    // same for 16 bits.
    EXPECT_EQ(sent(variant_V, load_R, 32768), "PLL15:0");
    EXPECT_EQ(sent(variant_V, load_N, 65536), "PLL16:0");
    EXPECT_EQ(sent(variant_V, load_N, 65535), "PLL16:ffff");
    EXPECT_EQ(sent(variant_U, load_C, 0x148), "PLL8:48");
    // The lambda supplies the width, which sent() has no argument for.
    EXPECT_EQ(sent(variant_U, [](Link& l, int32_t d) { load_PLL(l, d, 32); }, INT32_MIN + 5), "PLL32:80000005");
}

TEST(DdsFrame, SendsAll32BitsLsbFirst)
{
    EXPECT_EQ(sent(variant_U, load_DDS_N, INT32_MIN), "DDS32:80000000");
    RecordingPort port;
    Link link{port, variant_U};
    load_DDS_N(link, 0);
    // One opening write, two for each of the 32 bits and one closing write.
    EXPECT_EQ(port.writes(), 66u);
    EXPECT_EQ(port.reads(), 1u);
    EXPECT_EQ(to_string(test::decode(port.log, 0)), "DDS32:00000000");
}

// Lines the link does not drive keep the levels it found, in every write of
// every operation, and each frame raises only its own board's enable line.
TEST(LineLevels, UndrivenLinesKeepTheirLevel)
{
    // No start has 0x08 or 0x20 high: a DDS frame clears the first and a PLL frame leaves the
    // second low, so the final latch could not equal such a start.
    for (uint8_t initial : {uint8_t{0xD0}, uint8_t{0x04}, uint8_t{0xD4}}) {
        RecordingPort port(initial);
        Link link{port, variant_U};
        load_DDS_N(link, 0x36C8B439);
        load_C(link, 0x48);
        load_R(link, 107);
        load_N(link, 6500);
        txfr_DDS(link);
        for (uint8_t b : port.written()) {
            EXPECT_EQ(b & 0xD0, initial & 0xD0) << std::hex << int(b);
            if (initial & 0x04) {
                EXPECT_TRUE(b & 0x04) << "DDS enable dropped: " << std::hex << int(b);
            }
        }
        EXPECT_EQ(port.latch, initial);
    }
}

TEST(LineLevels, PllFrameKeepsTransferLineHighAndDdsFrameKeepsPllEnable)
{
    RecordingPort port(0x08);
    Link link{port, variant_U};
    load_C(link, 0xFF);
    for (uint8_t b : port.written())
        EXPECT_TRUE(b & 0x08);

    RecordingPort port2(0x20);
    Link link2{port2, variant_U};
    load_DDS_N(link2, -1);
    for (uint8_t b : port2.written())
        EXPECT_TRUE(b & 0x20);
    // Unlike 0x04 after a DDS frame, 0x20 is not put back: high before this frame, it ends low.
    load_C(link2, 0);
    EXPECT_EQ(port2.latch & 0x20, 0);
}

}  // namespace
}  // namespace tirelk
