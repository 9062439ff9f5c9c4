// The command interpreter, its messages and the hop test, on a scripted host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "console/console.h"
#include "console/remote.h"
#include "plan/plan.h"
#include "rig.h"

namespace tirelk {
namespace {

using test::Rig;

// Lines from a script; the key poll finds a key after a set number of polls.
struct ScriptHost : Host {
    // Consumed from the front. Lines still here after a run show where the console stopped
    // reading.
    std::deque<std::string> lines;
    // The number of polls that find no key. With 2, the first two polls return false and the third
    // returns true.
    int polls_before_key = 0;
    int polls = 0;
    std::vector<uint16_t> delays;
    // Square brackets enclose the hop steps and each angle pair is one re-tune, so "[<><>]<>"
    // reads as two steps and then a closing re-tune outside the hop.
    std::string events;  // hop begin/end and retune brackets, for order checks

    explicit ScriptHost(std::FILE* console = nullptr) : out(console) {}
    std::FILE* out;

    LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override
    {
        // The prompt is printed before the script is checked for more lines, so a run that meets
        // the end of input still finishes with a prompt.
        if (out)
            std::fputs(prompt, out);
        if (lines.empty())
            return LineStatus::end;
        // strncpy writes no terminator when the line fills line_max characters, so the last
        // element of the array is set by hand.
        std::strncpy(s, lines.front().c_str(), line_max);
        s[line_max] = '\0';
        lines.pop_front();
        return LineStatus::line;
    }
    bool key_poll() override { return polls++ >= polls_before_key; }
    void delay_ms(uint16_t ms) override { delays.push_back(ms); }
    void steps_begin() override { events += '['; }
    void steps_end() override { events += ']'; }
    void retune_begin(double) override { events += '<'; }
    void retune_end(int16_t) override { events += '>'; }
};

// Every case starts from the variant's defaults: 650 MHz, R=107 and C=0x48 for U, 50 MHz, R=45 and
// C=0 for V. The expected text is the whole output, and an empty string means the line was passed
// over silently.
struct LineCase {
    const Variant* variant;
    const char* line;
    const char* output;
    bool (*check)(const Settings&);  // may be null
    // Whether the command clears oldPLL_N. A cleared value makes the next re-tune send C, R and N
    // again even when N comes out the same, which is how a new C or R reaches the board.
    bool forces_reload;
};

TEST(GetCommand, MessagesAndSettings)
{
    // The table pins down the parsing. Command letters are matched by case and must come first,
    // while a bare number may have spaces before it. Text after a number is ignored. A bare f, o,
    // c or x repeats the present value, whereas r and i without a number do nothing. R is cut to
    // an integer and raised to at least 1, and c reads hex.
    const LineCase cases[] = {
        {&variant_U, "100", "new frequency: 100.000000MHz\n", [](const Settings& s) { return s.freq == 100; }, false},
        {&variant_U, "100abc", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "f100", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "f1e2", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "f100MHz", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "f 100", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "  100", "new frequency: 100.000000MHz\n", nullptr, false},
        {&variant_U, "F100", "", [](const Settings& s) { return s.freq == 650; }, false},
        {&variant_U, " f100", "", [](const Settings& s) { return s.freq == 650; }, false},
        {&variant_U, "", "", nullptr, false},
        {&variant_U, "f", "new frequency: 650.000000MHz\n", nullptr, false},
        {&variant_V, "f", "new frequency: 50.000000MHz\n", nullptr, false},
        {&variant_U, "o-0.5", "new frequency offset: -0.500000MHz\n",
         [](const Settings& s) { return s.offset == -0.5; }, false},
        {&variant_U, "o", "new frequency offset: 0.000000MHz\n", nullptr, false},
        {&variant_U, "r0", "new PLL reference frequency: 10.700000MHz\n",
         [](const Settings& s) { return s.PLL_R == 1; }, true},
        {&variant_U, "r-5", "new PLL reference frequency: 10.700000MHz\n",
         [](const Settings& s) { return s.PLL_R == 1 && s.PLL_fref == 10.7; }, true},
        {&variant_U, "r107", "new PLL reference frequency: 0.100000MHz\n", nullptr, true},
        {&variant_U, "r45", "new PLL reference frequency: 0.237778MHz\n", nullptr, true},
        {&variant_U, "r12.7", "new PLL reference frequency: 0.891667MHz\n",
         [](const Settings& s) { return s.PLL_R == 12; }, true},
        {&variant_U, "r", "", [](const Settings& s) { return s.PLL_R == 107; }, false},
        {&variant_U, "rx", "", nullptr, false},
        {&variant_U, "r-2147483649", "new PLL reference frequency: 10.700000MHz\n", nullptr, true},
        {&variant_U, "c", "new PLL control byte: 0x48\n", nullptr, true},
        {&variant_V, "c", "new PLL control byte: 0x00\n", nullptr, true},
        {&variant_U, "c1ff", "new PLL control byte: 0x1ff\n", [](const Settings& s) { return s.PLL_C == 0x1FF; }, true},
        {&variant_V, "c48", "new PLL control byte: 0x48\n", nullptr, true},
        {&variant_V, "c0x48", "new PLL control byte: 0x48\n", nullptr, true},
        {&variant_V, "c 48", "new PLL control byte: 0x48\n", nullptr, true},
        {&variant_V, "c-1", "new PLL control byte: 0xffffffff\n", nullptr, true},
        {&variant_U, "x", "new PLL crystal frequency: 10.700000MHz\n",
         [](const Settings& s) { return s.PLL_fref == 10.7 / 107; }, true},
        {&variant_U, "x10", "new PLL crystal frequency: 10.000000MHz\n",
         [](const Settings& s) { return s.PLL_fref == 10.0 / 107; }, true},
        {&variant_U, "Q", "", nullptr, false},
        {&variant_V, "i50", "", [](const Settings& s) { return s.PLL_C == 0; }, false},
        {&variant_U, "i50", "new charge pump current: 50%\n", [](const Settings& s) { return s.PLL_C == 0x46; }, true},
        {&variant_U, "i", "", [](const Settings& s) { return s.PLL_C == 0x48; }, false},
        {&variant_U, "ix", "", nullptr, false},
        {&variant_U, "i 75", "new charge pump current: 75%\n", nullptr, true},
        {&variant_U, "i80.5", "new charge pump current: 80%\n", nullptr, true},
    };
    for (const LineCase& c : cases) {
        Rig rig(*c.variant);
        ScriptHost host;
        // A nonzero N stands for a PLL already loaded; 6500 is what 650 MHz needs at a 0.1 MHz
        // reference. Starting from zero would hide whether the command cleared it.
        rig.s.set.oldPLL_N = 6500;
        EXPECT_EQ(get_command(rig.s, host, c.line), 0) << c.line;
        EXPECT_EQ(rig.text(), c.output) << c.variant->name << " \"" << c.line << '"';
        if (c.check) {
            EXPECT_TRUE(c.check(rig.s.set)) << c.variant->name << " \"" << c.line << '"';
        }
        EXPECT_EQ(rig.s.set.oldPLL_N == 0, c.forces_reload) << c.variant->name << " \"" << c.line << '"';
        EXPECT_EQ(rig.port.log.size(), 0u) << "commands do not touch the port: " << c.line;
    }
}

// A result of 1 tells the caller to stop, and quitting prints nothing, so the help is the whole
// text here. Any word starting with a small q would do, as "quit" shows.
TEST(GetCommand, QuitAndHelp)
{
    Rig rig(variant_U);
    ScriptHost host;
    EXPECT_EQ(get_command(rig.s, host, "q"), 1);
    EXPECT_EQ(get_command(rig.s, host, "quit"), 1);
    EXPECT_EQ(get_command(rig.s, host, "?"), 0);
    EXPECT_EQ(rig.text(), "Available commads:\n"
                          "  [f]<new frequency,MHz> ('f' is optional)\n"
                          "  o<new frequency offset,MHz>\n"
                          "  r<new PLL 'R' value>   (set PLL reference divisor)\n"
                          "  c<new PLL 'C' value>   (set PLL config byte in hex)\n"
                          "  x<new PLL xtal frequency> (also nominal DDS output!)\n"
                          "  i<%charge pump current>  (valid range: 25..100%)\n"
                          "  h<hop MHz>             (check PLL transient response)\n"
                          "\n");
    Rig v(variant_V);
    get_command(v.s, host, "?");
    // The help follows the variant: the line for the charge pump current is left out, since V
    // ignores that command.
    EXPECT_EQ(v.text(), "Available commads:\n"
                        "  [f]<new frequency,MHz> ('f' is optional)\n"
                        "  o<new frequency offset,MHz>\n"
                        "  r<new PLL 'R' value>   (set PLL reference divisor)\n"
                        "  c<new PLL 'C' value>   (set PLL config byte in hex)\n"
                        "  x<new PLL xtal frequency> (also nominal DDS output!)\n"
                        "  h<hop MHz>             (check PLL transient response)\n"
                        "\n");
}

// A requested percentage is mapped to one of seven currents. The cases sit on both sides of each
// switching point, such as 35 for 25% and 36 for 50%, and requests outside the range end at 25% or
// 100%.
TEST(ChargePump, SelectsTheCurrentAndRewritesTheField)
{
    struct Case {
        const char* arg;
        int current;
        // Expected C when starting from 0x48. Bits 1 to 3 hold the current and the rest stays:
        // 0x48 without that field is 0x40, and 50% adds 6 to give 0x46.
        int32_t C_from_48;
    };
    const Case cases[] = {
        {"35", 25, 0x42}, {"36", 50, 0x46}, {"60", 50, 0x46},  {"61", 70, 0x40},  {"72", 70, 0x40},
        {"73", 75, 0x4A}, {"78", 75, 0x4A}, {"79", 80, 0x44},  {"84", 80, 0x44},  {"85", 90, 0x48},
        {"94", 90, 0x48}, {"95", 100, 0x4C}, {"100", 100, 0x4C}, {"0", 25, 0x42}, {"-10", 25, 0x42},
        {"150", 100, 0x4C}, {"99999", 100, 0x4C}, {"-99999", 25, 0x42}, {"70", 70, 0x40}, {"90", 90, 0x48},
    };
    for (const Case& c : cases) {
        Rig rig(variant_U);
        ScriptHost host;
        get_command(rig.s, host, (std::string("i") + c.arg).c_str());
        EXPECT_EQ(rig.text(), "new charge pump current: " + std::to_string(c.current) + "%\n") << c.arg;
        EXPECT_EQ(rig.s.set.PLL_C, c.C_from_48) << c.arg;
    }
    Rig rig(variant_U);
    ScriptHost host;
    // All bits set shows what the rewrite keeps. From 0x1ff the field becomes 2 and bit 8 is
    // dropped, while bit 0 and the top four bits of the byte survive, giving 0xF3.
    get_command(rig.s, host, "c1ff");
    get_command(rig.s, host, "i25");
    EXPECT_EQ(rig.s.set.PLL_C, 0xF3);
}

// The frequency is the same before and after, so N does not change. The PLL frames appear because
// i50 cleared the old N; without that the new C would stay in the settings.
TEST(ChargePump, ReachesTheBoardAtTheNextRetune)
{
    Rig rig(variant_U);
    ScriptHost host;
    set_freq(rig.s, 650);
    rig.mark();
    get_command(rig.s, host, "i50");
    set_freq(rig.s, 650);
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 PLL8:46 PLL16:206b PLL24:b06524 TX");
}

// The dwell is half of R / xtal in whole milliseconds, kept to 16 bits. 107 / 10.7 / 2 gives 5,
// and 45 / 10.7 / 2 is 2.1, cut to 2. Larger results wrap: 2000000 / 10.7 / 2 is 93457, less 65536
// leaves 27921, and -5 becomes 65531. A zero crystal, or one so small that the division overflows,
// gives 0.
TEST(HopDelay, Dwell)
{
    struct Case {
        int32_t R;
        double xtal;
        uint16_t ms;
    };
    const Case cases[] = {
        {107, 10.7, 5},      {45, 10.7, 2},        {1, 10.7, 0},     {1000000, 10.7, 46728},
        {2000000, 10.7, 27921}, {107, -10.7, 65531}, {107, 0.0, 0},   {107, -0.0, 0},
        {1, 1e-310, 0},      {131072, 1.0, 0},     {131074, 1.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hop_delay_ms(c.R, c.xtal), c.ms) << c.R << " / " << c.xtal;
}

TEST(HopTest, StepsUntilAKeyThenEndsAtTheCurrentFrequency)
{
    Rig rig(variant_U);
    ScriptHost host;
    // The key is polled once before each pair of steps, so two polls without a key make four steps
    // and four delays.
    host.polls_before_key = 2;
    get_command(rig.s, host, "o0.5");
    // Reading the text also empties it, which drops the message of the o command from the next
    // check.
    rig.text();
    EXPECT_EQ(get_command(rig.s, host, "h1"), 0);
    // The announcement shows the frequencies without the offset, although the steps themselves are
    // tuned with the 0.5 MHz added.
    EXPECT_EQ(rig.text(), "frequency hop 650.000000MHz <-> 651.000000MHz...\n");
    EXPECT_EQ(host.delays, (std::vector<uint16_t>{5, 5, 5, 5}));
    EXPECT_EQ(host.events, "[<><><><>]<>");
    // 650.5, 651.5, 650.5, 651.5: N differs every step, so every step reloads
    // the PLL; the closing re-tune comes back to 650.5.
    const std::string a = "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06529 TX";
    const std::string b = "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06533 TX";
    EXPECT_EQ(rig.frames(), a + ' ' + b + ' ' + a + ' ' + b + ' ' + a);
    EXPECT_EQ(rig.s.set.hop, 1);
}

// The hop may be negative, here 50 down to 48 MHz. One poll without a key gives one pair of steps,
// and the event string ends at the closing bracket because no re-tune follows. V is therefore left
// on the last step's frequency.
TEST(HopTest, VariantVHasNoClosingRetune)
{
    Rig rig(variant_V);
    ScriptHost host;
    host.polls_before_key = 1;
    get_command(rig.s, host, "h-2");
    EXPECT_EQ(rig.text(), "frequency hop 50.000000MHz <-> 48.000000MHz...\n");
    EXPECT_EQ(host.delays, (std::vector<uint16_t>{2, 2}));
    EXPECT_EQ(host.events, "[<><>]");
    EXPECT_EQ(rig.s.set.hop, -2);
}

TEST(HopTest, KeyAlreadyWaitingMakesNoStepAndHopIsKept)
{
    Rig rig(variant_U);
    ScriptHost host;
    // Set directly so that the bare h command has a stored hop to fall back on.
    rig.s.set.hop = 3;
    get_command(rig.s, host, "h");
    EXPECT_EQ(rig.text(), "frequency hop 650.000000MHz <-> 653.000000MHz...\n");
    EXPECT_TRUE(host.delays.empty());
    EXPECT_EQ(host.events, "[]<>");
    // With no steps made, these frames come from the closing re-tune alone.
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06524 TX");
}

TEST(HopTest, RefusedStepsWarnInVariantUOnly)
{
    for (const Variant* v : {&variant_U, &variant_V}) {
        Rig rig(*v);
        ScriptHost host;
        // Two pairs of steps are made, and the upper one of each pair is refused: 100650 / 0.1 MHz
        // is N=1006500, far above 262143. That gives two warnings in U, while V refuses its steps
        // without a word.
        host.polls_before_key = 2;
        rig.s.set.hop = 100000;
        get_command(rig.s, host, "h");
        const std::string warn = "Warning: PLL 'N' out of range! (N=" +
                                 std::string(v == &variant_U ? "1006500" : "420771") + ")\n";
        const std::string announce = v == &variant_U ? "frequency hop 650.000000MHz <-> 100650.000000MHz...\n"
                                                     : "frequency hop 50.000000MHz <-> 100050.000000MHz...\n";
        EXPECT_EQ(rig.text(), v == &variant_U ? announce + warn + warn : announce);
    }
}

TEST(RunConsole, BannerPromptsAndEndOfInput)
{
    Rig rig(variant_U);
    // The host writes its prompts to the rig's own output, so prompts and messages land in one
    // text and their order can be checked.
    ScriptHost host(rig.out);
    host.lines = {"f700", "", "f700.04"};
    EXPECT_EQ(run_console(rig.s, host), 0);
    EXPECT_EQ(rig.text(), "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n"
                          "*>new frequency: 700.000000MHz\n*>*>new frequency: 700.040000MHz\n*>");
    // f700 loads everything, the empty line only the same word again, f700.04
    // a new word; end of input makes no further re-tune.
    EXPECT_EQ(rig.frames(), "DDS32:36c8b439 PLL8:48 PLL16:206b PLL24:b06d18 TX DDS32:36c8b439 TX DDS32:36c98162 TX");
}

// The settings are untouched by q, so the re-tune sends the default 50 MHz: R=45 as 0x2d and N=210
// as 0xd2. The line after it must stay unread, hence one line left in the script.
TEST(RunConsole, QuitLineIsFollowedByOneRetune)
{
    Rig rig(variant_V);
    ScriptHost host(rig.out);
    host.lines = {"q", "f60"};
    EXPECT_EQ(run_console(rig.s, host), 0);
    EXPECT_EQ(rig.text(), "\n** DDS/RENKV driver: SORVAN-1 driven TIRELK-V **\n\n*>");
    EXPECT_EQ(rig.frames(), "DDS32:36db6db6 PLL8:0 PLL15:2d PLL16:d2 TX");
    EXPECT_EQ(host.lines.size(), 1u);
}

}  // namespace
}  // namespace tirelk

namespace tirelk {
namespace {

// The range the network reports is the range the plan accepts: both ends are
// taken, the next double beyond either is refused; absurd settings give a
// real range or none, never one that accepts nothing.
TEST(RemoteRange, EndsAreAcceptedAndNothingBeyond)
{
    struct Case {
        const Variant* v;
        // Applied in order before the range is asked for; an empty string means no command.
        const char* lines[2];
        bool has_range;
    };
    const Case cases[] = {
        {&variant_U, {"", ""}, true},       {&variant_V, {"", ""}, true},
        {&variant_U, {"r10", "o-3.5"}, true}, {&variant_V, {"x9.5", "o100"}, true},
        {&variant_U, {"x0", ""}, false},    {&variant_U, {"x1e300", ""}, false},
        {&variant_U, {"o1e300", ""}, false}, {&variant_U, {"x1e-300", ""}, true},
        {&variant_V, {"x-10.7", ""}, true},  // the plan takes negative requests then
    };
    for (const Case& c : cases) {
        Rig rig(*c.v);
        ScriptHost host;
        for (const char* line : c.lines)
            if (*line)
                get_command(rig.s, host, line);
        double lo = 0, hi = 0;
        const std::string what = std::string(c.v->name) + " " + c.lines[0] + " " + c.lines[1];
        ASSERT_EQ(remote_range(rig.s, lo, hi), c.has_range) << what << ": " << lo << ".." << hi;
        if (!c.has_range)
            continue;
        const auto ok = [&](double MHz) { return remote_check(rig.s, MHz) == SetResult::done; };
        EXPECT_TRUE(ok(lo)) << what;
        EXPECT_TRUE(ok(hi)) << what;
        // nextafter gives the neighbouring double, so these two checks leave no gap between the
        // reported end and the first refused value.
        EXPECT_FALSE(ok(std::nextafter(lo, -HUGE_VAL))) << what;
        EXPECT_FALSE(ok(std::nextafter(hi, HUGE_VAL))) << what;
        EXPECT_TRUE(ok((lo + hi) / 2)) << what;
    }
    Rig u(variant_U);
    double lo = 0, hi = 0;
    ASSERT_TRUE(remote_range(u.s, lo, hi));
    // N is rounded to the nearest integer, so a range reaches half a step past its outer grid
    // points. At a 0.1 MHz reference the ends are 4031.5 x 0.1 and 262143.5 x 0.1, not 403.2 and
    // 26214.3. The comparison allows 4 units in the last place, which leaves room for an end that
    // sits just inside the rounding limit.
    EXPECT_DOUBLE_EQ(lo, 403.15);  // N 4032 from half a step below its grid point
    EXPECT_DOUBLE_EQ(hi, 26214.35);
}

}  // namespace
}  // namespace tirelk
