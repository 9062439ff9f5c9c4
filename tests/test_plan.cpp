// Frequency plan: tuning words, N and its range, what each re-tune loads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plan/plan.h"
#include "rig.h"

namespace tirelk {
namespace {

using test::Rig;

TEST(F2N, TuningWords)
{
    struct Case {
        double f;
        uint32_t word;
    };
    const Case cases[] = {
        {12.5, 0x40000000}, {25.0, 0x80000000}, {30.0, 0x99999999}, {50.0, 0},
        {60.0, 0x33333333}, {0.0, 0},           {10.7, 0x36C8B439}, {-12.5, 0xC0000000},
    };
    for (const Case& c : cases) {
        const auto w = f2N(c.f, 50.0);
        ASSERT_TRUE(w.has_value()) << c.f;
        EXPECT_EQ(static_cast<uint32_t>(*w), c.word) << c.f;
    }
}

TEST(F2N, NoWordWhereTheProductCannotBeTruncated)
{
    EXPECT_FALSE(f2N(std::nan(""), 50.0));
    EXPECT_FALSE(f2N(1e300, 50.0));
    EXPECT_FALSE(f2N(1.0, 0.0));
    // Largest products that still truncate to 64 bits wrap to their low 32 bits.
    EXPECT_EQ(f2N(50.0 * 1073741824.0 + 12.5, 50.0), int32_t{0x40000000});
}

struct RetuneCase {
    const Variant* variant;
    double MHz;
    int16_t result;
    const char* frames;   // what the boards receive on the first re-tune
    const char* console;  // what the operator sees
};

const char* const no_frames = "";

TEST(SetFreq, FirstRetuneOfARun)
{
    const RetuneCase cases[] = {
        {&variant_U, 650, 0, "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06524 TX", ""},
        {&variant_U, 651.23, 0, "DDS32:36c959a0 PLL8:48 PLL16:206b PLL24:b06530 TX", ""},
        {&variant_U, 650.07, 0, "DDS32:36c80e8a PLL8:48 PLL16:206b PLL24:b06525 TX", ""},
        {&variant_U, 700, 0, "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06d18 TX", ""},
        {&variant_V, 50, 0, "DDS32:36db6db6 PLL8:0 PLL15:2d PLL16:d2 TX", ""},
        // Range of N, both bounds inclusive.
        {&variant_U, 403.1, 1, no_frames, "Warning: PLL 'N' out of range! (N=4031)\n"},
        {&variant_U, 403.2, 0, nullptr, ""},
        {&variant_U, 26214.3, 0, nullptr, ""},
        {&variant_U, 26214.4, 1, no_frames, "Warning: PLL 'N' out of range! (N=262144)\n"},
        {&variant_U, 0, 1, no_frames, "Warning: PLL 'N' out of range! (N=0)\n"},
        {&variant_U, -650, 1, no_frames, "Warning: PLL 'N' out of range! (N=-6499)\n"},
        {&variant_U, -0.09, 1, no_frames, "Warning: PLL 'N' out of range! (N=0)\n"},
        {&variant_V, 9.3, 1, no_frames, ""},
        {&variant_V, 9.5, 0, nullptr, ""},
        {&variant_V, 15583.3, 1, no_frames, ""},
        // N = 65536 is accepted; its 16 low bits, all zero, go to the board.
        {&variant_V, 15583, 0, nullptr, ""},
        // Requests the arithmetic cannot form: refused, nothing loaded.
        {&variant_U, std::numeric_limits<double>::infinity(), 1, no_frames,
         "Warning: PLL 'N' out of range! (N=inf)\n"},
        {&variant_U, std::nan(""), 1, no_frames, "Warning: PLL 'N' out of range! (N=nan)\n"},
        // A quotient of 2^32 + 5000 is refused, not loaded as N = 5000.
        {&variant_U, (4294967296.0 + 5000) * (10.7 / 107), 1, no_frames,
         "Warning: PLL 'N' out of range! (N=4294972296)\n"},
    };
    for (const RetuneCase& c : cases) {
        Rig rig(*c.variant);
        EXPECT_EQ(set_freq(rig.s, c.MHz), c.result) << c.variant->name << ' ' << c.MHz;
        const std::string frames = rig.frames();
        if (c.frames) {
            EXPECT_EQ(frames, c.frames) << c.variant->name << ' ' << c.MHz;
        } else {
            EXPECT_EQ(rig.port.writes(), c.variant == &variant_U ? 170u : 152u) << c.MHz;
        }
        EXPECT_EQ(rig.text(), c.console) << c.variant->name << ' ' << c.MHz;
    }
}

TEST(SetFreq, NRangeBoundsReachTheBoard)
{
    Rig u(variant_U);
    set_freq(u.s, 403.2);
    EXPECT_EQ(u.frames(), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b03f00 TX");
    Rig v(variant_V);
    set_freq(v.s, 15583);
    EXPECT_NE(v.frames().find("PLL16:0 TX"), std::string::npos);
}

TEST(SetFreq, PortTrafficPerRetune)
{
    Rig u(variant_U);
    set_freq(u.s, 650);
    EXPECT_EQ(u.port.writes(), 170u);
    EXPECT_EQ(u.port.reads(), 8u);
    Rig v(variant_V);
    set_freq(v.s, 50);
    EXPECT_EQ(v.port.writes(), 152u);
    EXPECT_EQ(v.port.reads(), 8u);
    const size_t before = v.port.log.size();
    set_freq(v.s, 50.001);
    EXPECT_EQ(v.port.log.size() - before, 70u);  // 68 writes, 2 reads
}

TEST(SetFreq, WhenThePllIsReloaded)
{
    Rig rig(variant_U);
    set_freq(rig.s, 650);
    rig.mark();

    set_freq(rig.s, 650.04);  // same N: new tuning word only
    EXPECT_EQ(rig.frames(), "DDS32:36c9912a TX");
    EXPECT_EQ(rig.s.set.oldPLL_N, 6500);

    set_freq(rig.s, 650.07);  // N 6501
    EXPECT_EQ(rig.frames(), "DDS32:36c80e8a PLL8:48 PLL16:206b PLL24:b06525 TX");
    set_freq(rig.s, 650);  // back to 6500: full reload again
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06524 TX");

    set_freq(rig.s, 0);  // refused: nothing sent, the record stays
    EXPECT_EQ(rig.frames(), "");
    EXPECT_EQ(rig.s.set.oldPLL_N, 6500);
    set_freq(rig.s, 650);
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 TX");

    rig.s.set.oldPLL_N = 0;  // what r, c, x and i do
    set_freq(rig.s, 650);
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06524 TX");
}

TEST(SetFreq, NoFiniteArithmetic)
{
    Rig rig(variant_U);
    rig.s.set.PLL_xtal = 0;
    rig.s.set.PLL_fref = 0;
    EXPECT_EQ(set_freq(rig.s, 650), 1);
    EXPECT_EQ(set_freq(rig.s, 0), 1);  // 0 / 0
    EXPECT_EQ(rig.text(), "Warning: PLL 'N' out of range! (N=inf)\n"
                          "Warning: PLL 'N' out of range! (N=nan)\n");

    // An N in range whose tuning word cannot be formed: refused with the warning.
    rig.s.set.PLL_R = 1;
    rig.s.set.PLL_xtal = 1e300;
    rig.s.set.PLL_fref = 1e300;
    EXPECT_EQ(set_freq(rig.s, 5e303), 1);
    EXPECT_EQ(rig.text(), "Warning: PLL 'N' out of range! (N=5000)\n");
    EXPECT_EQ(rig.port.log.size(), 0u);
}

// Wherever the plan accepts a request, the tuning word lands the output at the
// request or at most one DDS step times N / R below it.
TEST(SetFreq, OutputLandsOnTheRequest)
{
    for (const Variant* v : {&variant_U, &variant_V}) {
        Rig rig(*v);
        const double step = 50.0 / 4294967296.0;
        for (double MHz = v == &variant_U ? 403.2 : 9.5; MHz < 20000; MHz = MHz * 1.37 + 0.013) {
            rig.mark();
            if (set_freq(rig.s, MHz) != 0)
                continue;
            const auto frames = test::decode(
                std::vector<test::Access>(rig.port.log.begin() + static_cast<long>(rig.log_seen), rig.port.log.end()),
                rig.before);
            const double word = frames.front().value;
            const double N = rig.s.set.oldPLL_N;
            const double out = word * 50.0 / 4294967296.0 * N / rig.s.set.PLL_R;
            EXPECT_LE(out, MHz * (1 + 1e-15)) << MHz;
            EXPECT_GT(out, MHz - step * N / rig.s.set.PLL_R * (1 + 1e-9)) << MHz;
        }
    }
}

}  // namespace
}  // namespace tirelk
