// The rigctl and SCPI sessions line by line, on a controller that records
// what it was asked.
#include <gtest/gtest.h>

#include <algorithm>

#ifdef TIRELK_PANEL
#include "net/json.h"
#endif
#include "net/rigctl.h"
#include "net/scpi.h"
#include "fake_controller.h"

namespace tirelk {
namespace {

using test::FakeController;

struct Exchange {
    const char* line;
    const char* reply;
};

TEST(Rigctl, EveryLineGetsItsReply)
{
    FakeController c;
    RigctlSession s(c);
    const Exchange table[] = {
        {"\\chk_vfo", "0\n"},
        {"f", "650000000\n"},
        {"F 700000000.000000", "RPRT 0\n"},
        {"f", "700000000\n"},
        {"F  700000055", "RPRT 0\n"},  // gpredict's %10.0f, WSJT-X's odd hertz
        {"\\get_freq", "700000055\n"},
        {"F 5.000000", "RPRT -9\n"},   // out of range: nothing changes
        {"f", "700000055\n"},
        {"F abc", "RPRT -1\n"},
        {"F", "RPRT -1\n"},
        {"F 1e400", "RPRT -1\n"},
        {"F nan", "RPRT -1\n"},
        {"F 7e8 extra", "RPRT 0\nRPRT -11\n"},  // read as rigctld reads it: F, then e (none such)
        {"F701000000", "RPRT 0\n"},  // the argument may follow the letter
        {"fmv", "701000000\nCW\n0\nVFOA\n"},  // CQRLOG's poll: three commands
        {"F VFOA 701000000", "RPRT 0\n"},  // a client in VFO mode
        {"f VFOA", "701000000\n"},
        {"F VFOB 702000000", "RPRT -16\n"},
        {"\\set_freq 702000000", "RPRT 0\n"},
        {"f\r", "702000000\n"},
        {"\\get_powerstat", "1\n"},  // never RPRT 0: the 4.5 client reads it as "off"
        {"s", "0\nVFOA\n"},
        {"m", "CW\n0\n"},
        {"v", "VFOA\n"},
        {"V VFOA", "RPRT 0\n"},
        {"V VFOB", "RPRT -16\n"},
        {"t", "0\n"},
        {"T 0", "RPRT 0\n"},
        {"T 1", "RPRT -11\n"},
        {"S 0 VFOA", "RPRT 0\n"},
        {"S 1 VFOB", "RPRT -11\n"},
        {"AOS", "RPRT -11\n"},  // gpredict's pass events
        {"LOS", "RPRT -11\n"},
        {"\x8b", "RPRT -11\n"},  // gpredict's get_dcd
        {"\\halt", "RPRT -11\n"},
        {"\\foo", "RPRT -11\n"},
        {"I 700000000", "RPRT -11\n"},
        {"", ""},
    };
    for (const Exchange& e : table) {
        bool close = false;
        EXPECT_EQ(s.handle(e.line, close), e.reply) << e.line;
        EXPECT_FALSE(close) << e.line;
    }
    EXPECT_EQ(c.sets, 6);
    c.hop = true;
    bool close = false;
    EXPECT_EQ(s.handle("F 703000000", close), "RPRT -9\n");
    EXPECT_EQ(s.handle("f", close), "702000000\n");
    EXPECT_EQ(s.handle("q", close), "RPRT 0\n");
    EXPECT_TRUE(close);
}

// The positional layout the 4.5 client reads with fixed formats: a range line
// of exactly seven fields from the current range, six has_* words, and the
// key=value part only after \chk_vfo.
TEST(Rigctl, DumpStateLayout)
{
    FakeController c;
    RigctlSession s(c);
    bool close = false;
    const std::string positional = "1\n2\n0\n403200000.000000 26214300000.000000 0x2 -1 -1 0x1 0x0\n"
                                   "0 0 0 0 0 0 0\n0 0 0 0 0 0 0\n0x2 1\n0 0\n0 0\n0\n0\n0\n0\n\n\n"
                                   "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";
    EXPECT_EQ(s.handle("\\dump_state", close), positional);
    s.handle("\\chk_vfo", close);
    const std::string full = s.handle("\\dump_state", close);
    EXPECT_EQ(full.rfind(positional, 0), 0u);
    EXPECT_NE(full.find("has_get_vfo=1\n"), std::string::npos);  // v is answered
    EXPECT_NE(full.find("has_set_freq=1\n"), std::string::npos);
    EXPECT_EQ(full.substr(full.size() - 5), "done\n");
    c.min = 9.511111;
    c.max = 15583.004444;
    EXPECT_NE(s.handle("\\dump_state", close).find("\n9511111.000000 15583004444.000000 0x2"), std::string::npos);
}

// rigctld's extended response, as CQRLOG and other loggers read it: the
// command's name and arguments, "Label: value" records, RPRT; several
// commands on one line; the separators ; | , for records on one line.
TEST(Rigctl, ExtendedResponse)
{
    FakeController c;
    RigctlSession s(c);
    const Exchange table[] = {
        {"+\\chk_vfo", "ChkVFO: 0\n"},
        {"+f", "get_freq:\nFrequency: 650000000\nRPRT 0\n"},
        {";f", "get_freq:;Frequency: 650000000;RPRT 0\n"},
        {"|m", "get_mode:|Mode: CW|Passband: 0|RPRT 0\n"},
        {"+m", "get_mode:\nMode: CW\nPassband: 0\nRPRT 0\n"},
        {"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
        {"+f +m +v", "get_freq:\nFrequency: 650000000\nRPRT 0\nget_mode:\nMode: CW\nPassband: 0\nRPRT 0\n"
                     "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
        {"+\\set_freq 700000000", "set_freq: 700000000\nRPRT 0\n"},
        {"+F 5", "set_freq: 5\nRPRT -9\n"},
        {"+F VFOA 700000100", "set_freq: 700000100\nRPRT 0\n"},
        {",s", "get_split_vfo:,Split: 0,TX VFO: VFOA,RPRT 0\n"},
        {"+t", "get_ptt:\nPTT: 0\nRPRT 0\n"},
        {"+\\get_powerstat", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
        {"+\\set_powerstat 1", "set_powerstat: 1\nRPRT 0\n"},
        {"+T 1", "set_ptt: 1\nRPRT -11\n"},
        {"+\\set_mode USB 0", "set_mode: USB 0\nRPRT -11\n"},
        {"+\\set_vfo VFOA", "set_vfo: VFOA\nRPRT 0\n"},
        {"+\\foo", "RPRT -11\n"},
    };
    for (const Exchange& e : table) {
        bool close = false;
        EXPECT_EQ(s.handle(e.line, close), e.reply) << e.line;
    }
    EXPECT_EQ(c.freq, 700.0001);
    bool close = false;
    const std::string caps = s.handle("+\\dump_caps", close);
    EXPECT_EQ(caps.rfind("dump_caps:\nCaps dump for model: 2\nModel name:\tTIRELK-U\n", 0), 0u) << caps;
    EXPECT_EQ(caps.substr(caps.size() - 7), "RPRT 0\n");
}

// What Hamlib 4.5 clients ask beyond the basics, answered so that none of
// them depends on chance: the mode is locked (rig_set_mode then sends no M),
// M CW is granted and no other mode; VFO mode may be switched on.
TEST(Rigctl, ModesLocksVfoInfoAndCaps)
{
    FakeController c;
    RigctlSession s(c);
    const Exchange table[] = {
        {"\\get_lock_mode", "1\nRPRT 0\n"},
        {"\\set_lock_mode 1", "RPRT 0\n"},
        {"\\set_lock_mode 0", "RPRT -11\n"},
        {"M CW 0", "RPRT 0\n"},
        {"M USB 2400", "RPRT -11\n"},
        {"M", "RPRT -1\n"},
        {"\\get_vfo_info VFOA", "get_vfo_info: VFOA\nFreq: 650000000\nMode: CW\nWidth: 0\nSplit: 0\nSatMode: 0\nRPRT 0\n"},
        {"\\get_vfo_info VFOB", "get_vfo_info: VFOB\nRPRT -16\n"},
        {"\\set_vfo_opt 1", "RPRT 0\n"},
        {"\\chk_vfo", "1\n"},
        {"\\set_vfo_opt 0", "RPRT 0\n"},
        {"\\chk_vfo", "0\n"},
        {"\\set_vfo_opt x", "RPRT -1\n"},
    };
    for (const Exchange& e : table) {
        bool close = false;
        EXPECT_EQ(s.handle(e.line, close), e.reply) << e.line;
    }
    bool close = false;
    const std::string info = s.handle("\\get_rig_info", close);
    EXPECT_EQ(info.rfind("VFO=Main Freq=650000000 Mode=CW Width=0 RX=1 TX=0\nSplit=0 SatMode=0\nRig=TIRELK-U\n"
                         "App=tirelk\nVersion=0.1.0\nCRC=0x", 0), 0u) << info;
    EXPECT_EQ(info.substr(info.size() - 7), "RPRT 0\n");
    const std::string caps = s.handle("\\dump_caps", close);
    for (const char* line : {"\nCan get Frequency:\tY\n", "\nCan set Frequency:\tY\n", "\nCan get VFO:\tY\n",
                             "\nCan set Mode:\tN\n", "\nCan set PTT:\tN\n", "\nCan send Voice:\tN\n",
                             "\n\t403200000 Hz - 26214300000 Hz\n", "\nMode list: CW \n"})
        EXPECT_NE(caps.find(line), std::string::npos) << line;
    EXPECT_EQ(caps.substr(caps.size() - 7), "RPRT 0\n");
}

TEST(Scpi, MessagesAndTheErrorQueue)
{
    FakeController c;
    ScpiSession s(c);
    const Exchange table[] = {
        {"*IDN?", "tirelk,TIRELK-U,0,0.1.0\n"},
        {"FREQ 700 MHZ", ""},
        {"FREQ?", "7.0000000000E+08\n"},
        {"FREQ 7.005E8", ""},
        {"freq?", "7.0050000000E+08\n"},
        {"FREQ 0.7006GHz", ""},
        {"SOUR:FREQ?", "7.0060000000E+08\n"},
        {":SOUR:FREQ:CW 700700 kHz", ""},
        {"SOUR:FREQ:CW?", "7.0070000000E+08\n"},
        {"SOURce1:FREQuency:FIXed 700.8e+6 Hz", ""},
        {"frequency?", "7.0080000000E+08\n"},
        {"FREQ 700.9 mHz", ""},  // MHZ is mega whatever the case
        {"FREQ?", "7.0090000000E+08\n"},
        {"FREQ 7.01 E 8", ""},
        {"FREQ?", "7.0100000000E+08\n"},
        {"FREQ 701.1 MHZ;FREQ?", "7.0110000000E+08\n"},
        {"SOUR:FREQ 701.2MHZ;FREQ?", "7.0120000000E+08\n"},  // FREQ? continues at SOUR:
        {"FREQ? MIN;FREQ? MAX", "4.0320000000E+08;2.6214300000E+10\n"},
        {"FREQ MAX;:FREQ?", "2.6214300000E+10\n"},
        {"FREQ MIN", ""},
        {"FREQ?", "4.0320000000E+08\n"},
        {"SYST:ERR?", "0,\"No error\"\n"},
        {"FREQ 5 HZ", ""},
        {"FREQ 700 XHZ", ""},
        {"FREQ", ""},
        {"FREQ abc", ""},
        {"BOGUS:CMD 1", ""},
        {"FREQ 1,2", ""},
        {"FREQ? 5", ""},
        {"*ESR?", "48\n"},
        {"*ESR?", "0\n"},
        {"SYST:ERR?", "-222,\"Data out of range\"\n"},
        {"SYSTem:ERRor:NEXT?", "-131,\"Invalid suffix\"\n"},
        {"syst:err?;syst:err?", "-109,\"Missing parameter\";-104,\"Data type error\"\n"},
        {"SYST:ERR?", "-113,\"Undefined header\"\n"},
        {"SYST:ERR?", "-108,\"Parameter not allowed\"\n"},
        {"SYST:ERR?", "-108,\"Parameter not allowed\"\n"},
        {"SYST:ERR?", "0,\"No error\"\n"},
        {"*OPC?", "1\n"},
        {"*RST;FREQ?", "6.5000000000E+08\n"},
        {"FREQ 700MHZ\r", ""},
        {"FREQ?\r", "7.0000000000E+08\n"},
        {"", ""},
        {";;", ""},
    };
    for (const Exchange& e : table)
        EXPECT_EQ(s.handle(e.line), e.reply) << e.line;
    EXPECT_EQ(c.resets, 1);
}

TEST(Scpi, HopTestOverrunQueueOverflowAndNoRange)
{
    FakeController c;
    ScpiSession s(c);
    c.hop = true;
    EXPECT_EQ(s.handle("FREQ 700 MHZ;*RST;FREQ?"), "6.5000000000E+08\n");
    EXPECT_EQ(s.handle("SYST:ERR?;SYST:ERR?"), "-221,\"Settings conflict\";-221,\"Settings conflict\"\n");
    c.hop = false;
    s.overrun();
    EXPECT_EQ(s.handle("SYST:ERR?"), "-363,\"Input buffer overrun\"\n");
    for (int i = 0; i < 40; ++i)
        s.handle("BOGUS");
    std::string all;
    for (int i = 0; i < 17; ++i)
        all += s.handle("SYST:ERR?");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 17);
    EXPECT_NE(all.find("-350,\"Queue overflow\"\n0,\"No error\"\n"), std::string::npos) << all;
    c.have_range = false;  // a crystal of 0: no frequency can be made
    EXPECT_EQ(s.handle("FREQ? MIN;FREQ? MAX"), "9.91E+37;9.91E+37\n");
    EXPECT_EQ(s.handle("FREQ MIN;SYST:ERR?"), "-222,\"Data out of range\"\n");
    EXPECT_EQ(s.handle("*CLS;*ESR?;SYST:ERR?"), "0;0,\"No error\"\n");
}

// The sweep and list setup: every command with its query, the couplings
// (centre and span, step and points), units, limits, and the start refused
// when there is nothing to sweep.
TEST(Scpi, SweepAndListSetup)
{
    FakeController c;
    ScpiSession s(c);
    const Exchange table[] = {
        {"FREQ:MODE?;:INIT:CONT?;:SWE:POIN?;COUN?;DWEL?", "CW;0;2;1;1.0000000000E-02\n"},
        {"INIT;:SYST:ERR?", "-221,\"Settings conflict\"\n"},  // CW: nothing to sweep
        {"FREQ:STAR 700 MHZ;STOP 701MHZ;:FREQ:CENT?;SPAN?", "7.0050000000E+08;1.0000000000E+06\n"},
        {"FREQ:SPAN 2 MHZ;STAR?;STOP?", "6.9950000000E+08;7.0150000000E+08\n"},
        {"FREQ:CENT 800 MHZ;STAR?;STOP?", "7.9900000000E+08;8.0100000000E+08\n"},
        {"SOUR:SWE:STEP 250 KHZ;POIN?;STEP?", "9;2.5000000000E+05\n"},  // 2 MHz in 250 kHz steps
        {"SWE:STEP 300 KHZ;POIN?", "7\n"},                            // as many as fit
        {"SWE:POIN 1;:SYST:ERR?;:SWE:POIN 100001;:SYST:ERR?;:SWE:POIN?",
         "-222,\"Data out of range\";-222,\"Data out of range\";7\n"},
        {"SWE:DWEL 5 MS;DWEL?;DWEL 0.25;DWEL?;DWEL 1500 US;DWEL?", "5.0000000000E-03;2.5000000000E-01;2.0000000000E-03\n"},
        {"SWE:DWEL 0.0001;:SYST:ERR?;:SWE:DWEL 2 HZ;:SYST:ERR?",
         "-222,\"Data out of range\";-131,\"Invalid suffix\"\n"},
        {"SWE:COUN 3;COUN?;:FREQ:MODE SWE;MODE?", "3;SWE\n"},
        {"FREQ:STAR MIN;STAR?", "4.0320000000E+08\n"},
        {"LIST:FREQ 701 MHZ, 702.5MHZ,703000000;FREQ?;FREQ:POIN?", "7.0100000000E+08,7.0250000000E+08,7.0300000000E+08;3\n"},
        {"LIST:DWEL 0.01,0.02;DWEL:POIN?;:FREQ:MODE LIST;:INIT;:SYST:ERR?", "2;-221,\"Settings conflict\"\n"},
        {"LIST:DWEL 20 MS;DWEL?;COUN 2;COUN?;:SYST:ERR?", "2.0000000000E-02;2;0,\"No error\"\n"},
        {"LIST:FREQ 1,nan;:SYST:ERR?;:LIST:FREQ:POIN?", "-104,\"Data type error\";3\n"},  // kept as it was
        {"FREQ:MODE RAMP;:SYST:ERR?;:INIT:CONT 2;:SYST:ERR?",
         "-224,\"Illegal parameter value\";-224,\"Illegal parameter value\"\n"},
        {"INIT:IMM;:STAT:OPER:COND?;:STAT:OPER?;:STAT:OPER?", "8;8;0\n"},  // the SWEeping bit
        {"LIST:COUN 5;:SYST:ERR?", "-221,\"Settings conflict\"\n"},        // not while it runs
        {"ABOR;:STAT:OPER:COND?;*OPC?", "0;1\n"},
    };
    for (const Exchange& e : table)
        EXPECT_EQ(s.handle(e.line), e.reply) << e.line;
    // *OPC? and *WAI during a single sweep hold the rest of the message,
    // which runs when the sweep has ended.
    EXPECT_EQ(s.handle("INIT;FREQ:MODE?;*OPC?;:FREQ:MODE?"), "");
    EXPECT_TRUE(s.held());
    EXPECT_FALSE(s.ready());
    c.sweeping = false;
    bool close = false;
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.resume(close), "LIST;1;LIST\n");
    EXPECT_FALSE(s.held());
    EXPECT_EQ(s.handle("*CLS;*OPC;INIT;*WAI;*ESR?"), "");
    c.sweeping = false;
    EXPECT_EQ(s.resume(close), "1\n");  // *OPC set its bit (at once: nothing was pending)
    EXPECT_EQ(s.handle("INIT;*OPC;*ESR?;*STB?"), "0;16\n");  // 16: the response before it
    c.sweeping = false;
    EXPECT_EQ(s.handle("*ESR?"), "1\n");  // set when that sweep ended
    // A continuous sweep never ends by itself: *OPC? does not wait for it.
    EXPECT_EQ(s.handle("INIT:CONT ON;INIT;*OPC?"), "1\n");
}

// IEEE 488.2's required common commands with the status model, SCPI's
// required SYSTem and STATus commands, and truthful answers about what the
// boards do not have.
TEST(Scpi, StatusModelAndWhatTheBoardsLack)
{
    FakeController c;
    ScpiSession s(c);
    const Exchange table[] = {
        {"*STB?", "0\n"},
        {"*ESE 48;*ESE?", "48\n"},                        // command and execution errors
        {"*SRE 32;*SRE?", "32\n"},
        {"BOGUS", ""},                                    // -113, a command error
        {"*STB?", "100\n"},                               // EAV 4 + ESB 32 + MSS 64
        {"SYST:ERR:COUN?", "1\n"},
        {"FREQ 5 HZ;OUTP OFF", ""},                        // -222, -241
        {"SYST:ERR:ALL?", "-113,\"Undefined header\",-222,\"Data out of range\",-241,\"Hardware missing\"\n"},
        {"SYST:ERR:COUN?", "0\n"},
        {"*ESR?", "48\n"},
        {"*STB?", "0\n"},
        {"*IDN?;*STB?", "tirelk,TIRELK-U,0,0.1.0;16\n"},  // MAV: a response is waiting
        {"*OPC;*ESR?", "1\n"},
        {"*WAI;*OPC?", "1\n"},
        {"*TST?", "0\n"},
        {"*OPT?", "0\n"},
        {"SYST:VERS?", "1999.0\n"},
        {"STAT:OPER?;STAT:OPER:EVEN?;STAT:OPER:COND?", "0;0;0\n"},
        {"STAT:OPER:ENAB 512;STAT:OPER:ENAB?", "512\n"},
        {"STAT:QUES:ENAB 7;:STAT:QUES:ENAB?;:STAT:QUES?;:STAT:QUES:COND?", "7;0;0\n"},
        {"STAT:PRES;STAT:OPER:ENAB?;:STAT:QUES:ENAB?", "0;0\n"},
        {"OUTP?;OUTP:STAT?", "1;1\n"},                    // always on: there is no switch
        {"OUTP ON;OUTP 1;SYST:ERR?", "0,\"No error\"\n"},
        {"OUTP OFF;SYST:ERR?", "-241,\"Hardware missing\"\n"},
        {"POW?;SOUR:POW:LEV:IMM:AMPL?", "9.91E+37;9.91E+37\n"},  // no level control: not known
        {"POW -10;SYST:ERR?", "-241,\"Hardware missing\"\n"},
        {"FREQ:STEP?;FREQ:STEP:INCR?", "1.0000000000E+00;1.0000000000E+00\n"},
        {"FREQ:STEP 1000;SYST:ERR?", "-221,\"Settings conflict\"\n"},
        {"*ESE 300;SYST:ERR?", "-222,\"Data out of range\"\n"},
        {"*ESE +32;*ESE?", "32\n"},  // any decimal number, rounded
        {"*ESE 16.0;*ESE?", "16\n"},
        {"*SRE 3.2E1;*SRE?;*ESE 4.4;*ESE?", "32;4\n"},
        {"*ESE -1;SYST:ERR?", "-222,\"Data out of range\"\n"},
        {"STAT:OPER:ENAB 1.6E1;STAT:OPER:ENAB?", "16\n"},
        {"FREQ:MODE?;SOUR:FREQ:MODE?", "CW;CW\n"},  // every query answers
        {"FREQ:MODE FIX;FREQ:MODE CW;SYST:ERR?", "0,\"No error\"\n"},
        {"FREQ:MODE SWEEP;MODE?;MODE LIST;MODE?;MODE CW;SYST:ERR?", "SWE;LIST;0,\"No error\"\n"},
        {"ROSC:SOUR?;SOUR:ROSC:SOUR?", "INT;INT\n"},
        {"ROSC:SOUR EXT;SYST:ERR?", "-241,\"Hardware missing\"\n"},
        {"*CLS;*ESR?;SYST:ERR:COUN?", "0;0\n"},
    };
    for (const Exchange& e : table)
        EXPECT_EQ(s.handle(e.line), e.reply) << e.line;
}

// The same decimal, however it is written, is the same request: the
// exponent moves in the text, no double is divided.
TEST(Protocols, EqualDecimalsAreEqualRequests)
{
    struct Form {
        const char* rigctl;
        const char* scpi;
        double MHz;  // as the console's f command reads the same decimal
    };
    const Form forms[] = {
        {"F 532750000", "FREQ 0.53275 GHZ", 532.75},
        {"F 532.75e6", "FREQ 532750 KHZ", 532.75},
        {"F 700000055", "FREQ 700.000055 MHZ", 700.000055},
        {"F 700000000.000000", "FREQ 7E8", 700.0},
        {"F 1234567890.1234567", "FREQ 1.2345678901234567 GHZ", 1234.5678901234567},
        // Longer than any double needs, as the console takes them.
        {"F 700000000.0000000000000000000000000000000000000000000000000000000000000000001",
         "FREQ 0.70000000000000000000000000000000000000000000000000000000000000000000001 GHZ", 700.0},
    };
    for (const Form& f : forms) {
        FakeController c;
        c.max = 30000;
        RigctlSession rig(c);
        ScpiSession scpi(c);
        bool close = false;
        EXPECT_EQ(rig.handle(f.rigctl, close), "RPRT 0\n") << f.rigctl;
        EXPECT_EQ(c.freq, f.MHz) << f.rigctl;
        c.freq = 0;
        EXPECT_EQ(scpi.handle(f.scpi), "") << f.scpi;
        EXPECT_EQ(c.freq, f.MHz) << f.scpi;
    }
}

// Every byte value, in any order, is only ever a reply or an error.
TEST(Protocols, ArbitraryBytesAreHarmless)
{
    FakeController c;
    RigctlSession rig(c);
    ScpiSession scpi(c);
    uint32_t x = 12345;
    for (int n = 0; n < 20000; ++n) {
        std::string line;
        const int len = static_cast<int>(x % 40);
        for (int i = 0; i < len; ++i) {
            x = x * 1103515245 + 12345;
            line += static_cast<char>((x >> 16) & 0xFF);
        }
        x = x * 1103515245 + 12345;
        bool close = false;
        const std::string r = rig.handle(line, close);
        EXPECT_TRUE(r.empty() || r.back() == '\n');
        const std::string q = scpi.handle(line);
        EXPECT_TRUE(q.empty() || q.back() == '\n');
    }
}

}  // namespace
}  // namespace tirelk

#ifdef TIRELK_PANEL
namespace tirelk {
namespace {

// The page's messages are JSON whatever a name holds (a host name, a port's
// description): quotes, backslashes, control and 8-bit bytes escaped; a
// number that is not finite is null.
TEST(Json, MembersInOrderEscapedAndAscii)
{
    const std::string odd = std::string("a\"b\\c\n\x01") + static_cast<char>(0xe9);
    const std::string got = JsonObject()
                                .add("name", odd)
                                .add("n", 26214.349999999999)
                                .add("nan", std::nan(""))
                                .add("yes", true)
                                .null("none")
                                .raw("list", "[1]")
                                .text();
    EXPECT_EQ(got, "{\"name\":\"a\\\"b\\\\c\\u000a\\u0001\\u00e9\",\"n\":26214.349999999999,\"nan\":null,"
                   "\"yes\":true,\"none\":null,\"list\":[1]}");
}

}  // namespace
}  // namespace tirelk
#endif
