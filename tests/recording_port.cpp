// Edge-level frame decoder for the tests.
#include "recording_port.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tirelk::test {

size_t RecordingPort::writes() const
{
    size_t n = 0;
    for (const Access& a : log)
        n += a.op == 'w';
    return n;
}

// Whatever is not a write counts as a read.
size_t RecordingPort::reads() const { return log.size() - writes(); }

std::vector<uint8_t> RecordingPort::written() const
{
    std::vector<uint8_t> out;
    for (const Access& a : log)
        if (a.op == 'w')
            out.push_back(a.value);
    return out;
}

std::vector<Frame> decode(const std::vector<Access>& log, uint8_t initial)
{
    std::vector<Frame> frames;
    uint8_t prev = initial;
    Frame pll{Frame::pll};
    Frame dds{Frame::dds};
    // Nothing is recorded when no bits were clocked in, so a transfer right after the enable line
    // fell adds no empty DDS frame.
    auto flush_dds = [&] {
        if (dds.bits > 0)
            frames.push_back(dds);
        dds = Frame{Frame::dds};
    };
    // The line bits (clock 0x02, DDS enable 0x04, DDS transfer 0x08, PLL
    // enable 0x20) are written out here on purpose, not taken from
    // link/lines.h: the decoder checks the driver's table instead of sharing it.
    for (const Access& a : log) {
        if (a.op != 'w')
            continue;
        const uint8_t b = a.value;
        // Clock, enable and data are all taken from the same byte: 0x21 followed by 0x23 shifts a
        // 1 into the PLL frame.
        const bool clock_rise = !(prev & 0x02) && (b & 0x02);
        if (clock_rise && (b & 0x20)) {
            // First bit ends up highest: 1, 0, 1 gives 5.
            pll.value = (pll.value << 1) | (b & 1u);
            ++pll.bits;
        }
        if (clock_rise && (b & 0x04)) {
            // Each bit enters at the top and moves down, so after 32 clocks the first one is bit
            // 0. After 40, the first 8 have dropped out of value while bits says 40.
            dds.value = (dds.value >> 1) | ((b & 1u) << 31);
            ++dds.bits;
        }
        if ((prev & 0x04) && !(b & 0x04))
            flush_dds();
        // Unlike a DDS frame, a PLL frame is recorded even with no bits, as PLL0:0.
        if ((prev & 0x20) && !(b & 0x20)) {
            frames.push_back(pll);
            pll = Frame{Frame::pll};
        }
        // Flushing first puts the DDS bits ahead of the transfer that follows them, even while
        // their enable line is still high.
        if (!(prev & 0x08) && (b & 0x08)) {
            flush_dds();
            frames.push_back(Frame{Frame::transfer});
        }
        prev = b;
    }
    // DDS bits still pending at the end of the log are reported; an unfinished PLL frame is not.
    flush_dds();
    return frames;
}

std::string to_string(const Frame& f)
{
    char buf[64];
    switch (f.kind) {
    case Frame::pll:
        std::snprintf(buf, sizeof buf, "PLL%d:%x", f.bits, f.value);
        break;
    case Frame::dds:
        std::snprintf(buf, sizeof buf, "DDS%d:%08x", f.bits, f.value);
        break;
    case Frame::transfer:
        std::snprintf(buf, sizeof buf, "TX");
        break;
    }
    return buf;
}

std::string to_string(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames) {
        if (!out.empty())
            out += ' ';
        out += to_string(f);
    }
    return out;
}

std::vector<Access> read_trace(const std::string& path)
{
    std::vector<Access> log;
    std::ifstream in(path);
    long long ns;
    char op;
    std::string hex;
    // Reading stops at the first line that does not parse, and a file that cannot be opened gives
    // an empty log.
    while (in >> ns >> op >> hex)
        log.push_back({op, static_cast<uint8_t>(std::stoul(hex, nullptr, 16))});
    return log;
}

std::vector<Access> parse_traffic(const std::string& text)
{
    std::vector<Access> out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        // "r00" becomes a read of 0x00, "20" a write of 0x20.
        const bool read = tok[0] == 'r';
        out.push_back({read ? 'r' : 'w', static_cast<uint8_t>(std::stoul(tok.substr(read ? 1 : 0), nullptr, 16))});
    }
    return out;
}

}  // namespace tirelk::test
