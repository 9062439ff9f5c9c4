// Every SCPI command in every form it is taken in, with good and bad
// parameters, against answers recorded in tests/data/scpi-answers.txt: each
// message on a session of its own, then what its error queue holds. The
// record is what the answers are, byte for byte; a change to the command
// table, the grammar or the status model that changes one shows here.
// TIRELK_RECORD=FILE writes the answers there instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "net/scpi.h"

namespace tirelk {
namespace {

const char* const corpus[] = {
    // IEEE 488.2 common commands.
    "*IDN?", "*idn?", "*IDN? 1", "*RST", "*RST?", "*CLS", "*ESE 36", "*ESE?", "*ESE 256", "*ESE", "*ESE x",
    "*ESR?", "*SRE 16", "*SRE?", "*SRE 64", "*STB?", "*OPC", "*OPC?", "*WAI", "*TST?", "*OPT?", "*XYZ", "*",
    "*ESE 32;*ESR?", "FREQ 1;*ESR?", "*ESE 32;BOGUS;*STB?", "*SRE 32;*ESE 32;BOGUS;*STB?",
    // The frequency in every form.
    "FREQ?", "FREQ 700 MHZ", "FREQ 700MHZ;FREQ?", "SOUR:FREQ 0.7 GHZ;:FREQ?", "SOURCE1:FREQUENCY:CW 700.1e6;:FREQ?",
    ":freq:fix 700200 khz;:freq?", "SOUR1:FREQ:FIXED 700300000 HZ;:FREQ:CW?", "FREQ 700.9 mHz;FREQ?",
    "FREQ 7.01 E 8;FREQ?", "FREQ +7.02E+08;FREQ?", "FREQ? MIN", "FREQ? MAX", "FREQ? MINIMUM", "FREQ? maximum",
    "FREQ MIN;FREQ?", "FREQ MAX;FREQ?", "FREQ 700 XHZ", "FREQ abc", "FREQ", "FREQ 1e400", "FREQ 100 MHZ",
    "FREQ 700 MHZ, 1", "FREQ? 1", "FREQ #H10", "FREQ 700 MHZ;;FREQ?", "FREQUENC?", "FRE?", "FREQ:CW:X?",
    "SOUR2:FREQ?", "SOURCE:SOURCE:FREQ?", "::FREQ?", "FREQ::CW?", ":", ";", "", "  FREQ?  ", "FREQ?\t",
    // Steps, modes, the offset, the reference.
    "FREQ:STEP?", "FREQ:STEP:INCR?", "FREQ:STEP 5", "FREQ:STEP", "FREQ:STEP:INCR:X?", "FREQ:MODE?",
    "FREQ:MODE SWE;MODE?", "FREQ:MODE LIST;MODE?", "FREQ:MODE CW;MODE?", "FREQ:MODE FIX;MODE?", "FREQ:MODE XX",
    "FREQ:MODE", "FREQ:MODE? 1", "FREQ:OFFS?", "FREQ:OFFS 0.5 MHZ;OFFS?", "FREQ:OFFSET -500 KHZ;:FREQ:OFFS?",
    "FREQ:OFFS x", "ROSC:FREQ?", "ROSC:FREQ 10.5 MHZ;FREQ?", "ROSCILLATOR:FREQUENCY 10500000;:ROSC:FREQ?",
    "ROSC:SOUR?", "ROSC:SOUR INT", "ROSC:SOUR INTERNAL", "ROSC:SOUR EXT", "ROSC:SOUR xx", "ROSC:SOUR",
    "ROSC?", "ROSC:FREQ:X?",
    // Sweeps and lists.
    "FREQ:STAR?", "FREQ:STAR 700 MHZ;STAR?", "FREQ:START 700 MHZ;STOP 701 MHZ;:FREQ:STAR?;STOP?",
    "FREQ:CENT 700 MHZ;SPAN 2 MHZ;STAR?;STOP?;CENT?;SPAN?", "FREQ:CENTER?", "FREQ:SPAN?", "FREQ:STAR MIN;STAR?",
    "FREQ:STOP MAX;STOP?", "FREQ:SPAN MIN", "FREQ:STAR x", "FREQ:STAR? 1", "SWE:POIN?", "SWE:POIN 5;POIN?",
    "SWEEP:POINTS 1", "SWE:POIN 100001", "SWE:POIN x", "SWE:STEP?",
    "FREQ:STAR 700 MHZ;STOP 701 MHZ;:SWE:STEP 100 KHZ;POIN?;STEP?", "SWE:STEP 0", "SWE:DWEL?", "SWE:DWEL 0.5;DWEL?",
    "SWE:DWEL 20 MS;DWEL?", "SWE:DWEL 500 US", "SWE:DWEL 100000", "SWE:DWEL x", "SWE:COUN?", "SWE:COUN 3;COUN?",
    "SWE:COUN 0", "SWE:COUN INF;COUN?", "SWE:X?", "SWE?", "LIST:FREQ?", "LIST:FREQ 700 MHZ,701 MHZ;FREQ?",
    "LIST:FREQ 700e6,701e6,702e6;FREQ:POIN?", "LIST:FREQ:POINTS?", "LIST:FREQ", "LIST:FREQ 1,x",
    "LIST:DWEL?", "LIST:DWEL 0.1,0.2;DWEL?", "LIST:DWEL:POIN?", "LIST:DWEL 0", "LIST:COUN?", "LIST:COUN 2;COUN?",
    "LIST:COUN:POIN?", "LIST:X?", "LIST?", "INIT", "INIT:IMM", "INITIATE:IMMEDIATE", "INIT:CONT?", "INIT:CONT ON",
    "INIT:CONT OFF", "INIT:CONT x", "INIT?", "INIT:X", "ABOR", "ABORT", "ABOR:X", "ABOR?",
    "FREQ:MODE SWE;:FREQ:STAR 700 MHZ;STOP 701 MHZ;:SWE:POIN 3;DWEL 1 MS;:INIT;*OPC?",
    "FREQ:MODE LIST;:LIST:FREQ 700 MHZ,30000 MHZ;:INIT",
    // Triggers and saved setups.
    "*TRG", "*TRG?", "*TRG 1", "TRIG", "TRIG:IMM", "TRIG?", "TRIG:SOUR?", "TRIG:SOUR BUS;SOUR?", "TRIGGER:SEQUENCE:SOURCE IMM",
    "TRIG:SOUR EXT", "TRIG:SOUR", "TRIG:X?", "*SAV 0", "*SAV 9", "*SAV 10", "*SAV", "*SAV x", "*SAV?", "*RCL 0",
    "*SAV 4;*RCL 4", "*RCL 10", "*RCL?",
    // What the boards do not have.
    "POW?", "POW 0", "POW", "POW:LEV:IMM:AMPL?", "POWER:LEVEL 0", "POW:X?", "OUTP?", "OUTP ON", "OUTP 1", "OUTP OFF",
    "OUTP 0", "OUTP xx", "OUTP", "OUTP1:STAT?", "OUTPUT:STATE ON", "OUTP2?",
    // SYSTem and STATus.
    "SYST:ERR?", "SYST:ERR:NEXT?", "SYST:ERR:COUN?", "SYST:ERR:ALL?", "SYST:ERR", "SYST:ERR? 1", "SYST:VERS?",
    "SYSTEM:VERSION?", "SYST:SNAP?", "SYST:SNAP", "SYST:CHAN?", "SYST:X?", "SYST?", "BOGUS;SYST:ERR?;SYST:ERR?",
    "BOGUS;BOGUS;SYST:ERR:COUN?", "STAT:OPER?", "STAT:OPER:EVEN?", "STAT:OPER:COND?", "STAT:OPER:ENAB 1;ENAB?",
    "STAT:OPER:ENAB 65536", "STAT:OPER:ENAB x", "STAT:QUES?", "STAT:QUES:EVEN?", "STAT:QUES:COND?",
    "STAT:QUES:ENAB 2;ENAB?", "STATUS:QUESTIONABLE:ENABLE?", "STAT:PRES", "STAT:PRES?", "STAT:X?", "STAT?",
    // The console's other settings and its hop test.
    "HOP?", "HOP:STAT?", "HOP ON", "HOP:STAT ON;:HOP?", "HOP OFF", "HOP 1", "HOP 0", "HOP xx", "HOP",
    "HOP:SIZE?", "HOP:SIZE 1 MHZ;SIZE?", "HOP:SIZE x", "HOP:X?", "PLL:R?", "PLL:R 100;R?", "PLL:R x", "PLL:CONF?",
    "PLL:CONFIGURATION 74;CONF?", "PLL:PUMP?", "PLL:PUMP 50;PUMP?", "PLL:PUMP 5", "PLL?", "PLL:X?",
    // Overlong and odd bytes.
    "FREQ 700 MHZ\x01", "FR\xc3\xa9Q?", "\"FREQ?\"", "FREQ 'x'",
};

// The reply of a message on a fresh session, then its error queue.
std::string answer(const std::string& message)
{
    test::FakeController c;
    ScpiSession s(c);
    std::string reply = s.handle(message);
    while (s.held()) {
        c.sweeping = false;
        bool close = false;
        reply += s.resume(close);
    }
    return reply + "| " + s.handle("SYST:ERR:ALL?");
}

// Control bytes and the record's separators written out, so that the
// record is one line per message.
std::string escaped(const std::string& s)
{
    std::string out;
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\\')
            out += "\\\\";
        else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else
            out += ch;
    }
    return out;
}

TEST(Scpi, EveryCommandAndFormAnswersAsRecorded)
{
    std::string got;
    for (const char* m : corpus)
        got += escaped(m) + " => " + escaped(answer(m)) + "\n";
    if (const char* record = std::getenv("TIRELK_RECORD")) {
        std::ofstream(record) << got;
        GTEST_SKIP() << "recorded into " << record;
    }
    std::ifstream file(TIRELK_SCPI_ANSWERS);
    std::stringstream want;
    want << file.rdbuf();
    ASSERT_FALSE(want.str().empty()) << "no record at " << TIRELK_SCPI_ANSWERS;
    // Line by line, so that a failure names the message.
    std::istringstream a(got), b(want.str());
    std::string la, lb;
    int n = 0;
    while (std::getline(b, lb)) {
        ++n;
        std::getline(a, la);
        EXPECT_EQ(la, lb) << "line " << n;
    }
    EXPECT_FALSE(std::getline(a, la)) << "more messages than recorded: " << la;
}

}  // namespace
}  // namespace tirelk
