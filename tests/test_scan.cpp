// The four number scanners: what they read, where they stop, what they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "console/scan.h"

namespace tirelk {
namespace {

TEST(ScanLf, ReadsDecimalFloatingPoint)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // The longest valid prefix counts: "1e" and "1e+" give 1 because an exponent without digits is
    // dropped, and "0x10" gives 0 because reading stops at the x. Range errors are not symmetric:
    // 1e-400 underflows to an accepted 0, while 1e400 is refused.
    const Case cases[] = {
        {"100", true, 100},       {"100abc", true, 100},  {"1e2", true, 100},    {"100MHz", true, 100},
        {" \t100", true, 100},    {"-0.5", true, -0.5},   {"+.25", true, 0.25},  {"7.", true, 7},
        {"1e", true, 1},          {"1e+", true, 1},       {"2E-3x", true, 0.002}, {"650.04", true, 650.04},
        {"1e-400", true, 0},      {"", false, 0},         {"abc", false, 0},     {".", false, 0},
        {"-", false, 0},          {"inf", false, 0},      {"nan", false, 0},     {"1e400", false, 0},
        {"-1e400", false, 0},     {"0x10", true, 0},      {"1,5", true, 1},
    };
    for (const Case& c : cases) {
        // No row expects 42, so the preset shows both a refusal that writes to v and a success
        // that does not.
        double v = 42;
        EXPECT_EQ(scan_lf(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << '"';
    }
}

TEST(ScanLf, KeepsSignOfZeroAndDenormals)
{
    double v = 1;
    ASSERT_TRUE(scan_lf("-0", v));
    // -0.0 == 0.0 is true, so only the sign bit can tell whether the minus survived.
    EXPECT_TRUE(std::signbit(v));
    ASSERT_TRUE(scan_lf("1e-310", v));
    EXPECT_GT(v, 0);
    // min() is the smallest normal double, about 2.2e-308; 1e-310 lies below it and must not be
    // flushed to zero.
    EXPECT_LT(v, std::numeric_limits<double>::min());
}

TEST(ScanLd, ReadsSigned32BitDecimal)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Out of range saturates and still succeeds: 2147483648, one past the maximum, gives
    // INT32_MAX.
    const Case cases[] = {
        {"107", true, 107},
        {" -5", true, -5},
        {"12.7", true, 12},
        {"+3x", true, 3},
        {"2147483647", true, INT32_MAX},
        {"2147483648", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"-2147483649", true, INT32_MIN},
        {"99999999999999999999999", true, INT32_MAX},
        {"x", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x10", true, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 42;
        EXPECT_EQ(scan_ld(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << '"';
    }
}

TEST(ScanLx, ReadsHexBitPatterns)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // A minus negates modulo 2^32, so -0x10 becomes 0xFFFFFFF0. Nine digits overflow to all ones,
    // and there the sign no longer matters.
    const Case cases[] = {
        {"48", true, 0x48},           {"0x48", true, 0x48},         {"0X48", true, 0x48},
        {" 48", true, 0x48},          {"1ff", true, 0x1FF},         {"FFffFFff", true, 0xFFFFFFFF},
        {"-1", true, 0xFFFFFFFF},     {"-0x10", true, 0xFFFFFFF0},  {"100000000", true, 0xFFFFFFFF},
        {"-100000000", true, 0xFFFFFFFF}, {"0xg", true, 0},         {"0x", true, 0},
        {"g", false, 0},              {"", false, 0},               {"x48", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 42;
        EXPECT_EQ(scan_lx(c.text, v), c.ok) << '"' << c.text << '"';
        // The scanner stores into a signed int; the cast compares bit patterns, so a stored -1
        // matches 0xFFFFFFFF.
        EXPECT_EQ(static_cast<uint32_t>(v), c.ok ? c.value : 42u) << '"' << c.text << '"';
    }
}

TEST(ScanD, HoldsBeyond16BitsAtTheLimits)
{
    int16_t v = 42;
    EXPECT_TRUE(scan_d("80.5", v));
    EXPECT_EQ(v, 80);
    EXPECT_TRUE(scan_d("99999", v));
    EXPECT_EQ(v, INT16_MAX);
    EXPECT_TRUE(scan_d("-99999", v));
    EXPECT_EQ(v, INT16_MIN);
    // Reset first, since the call before left INT16_MIN in v.
    v = 42;
    EXPECT_FALSE(scan_d("x", v));
    EXPECT_EQ(v, 42);
}

}  // namespace
}  // namespace tirelk
