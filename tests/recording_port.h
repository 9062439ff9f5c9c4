// Test fixtures: a port that records every access, and a decoder that reads
// the frames back from the line levels alone, the way the boards see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/port.h"

namespace tirelk::test {

struct Access {
    char op;  // 'r' or 'w'
    uint8_t value;
    bool operator==(const Access&) const = default;
};

class RecordingPort : public Port {
public:
    explicit RecordingPort(uint8_t initial = 0) : latch(initial) {}
    uint8_t read() override
    {
        log.push_back({'r', latch});
        return latch;
    }
    void write(uint8_t value) override
    {
        latch = value;
        log.push_back({'w', value});
    }
    size_t writes() const;
    size_t reads() const;
    std::vector<uint8_t> written() const;

    uint8_t latch;
    std::vector<Access> log;
};

// What the boards received, in order.
struct Frame {
    enum Kind { pll, dds, transfer } kind;
    int bits = 0;        // bits shifted in (PLL: in the frame; DDS: while enabled)
    uint32_t value = 0;  // PLL: MSB first as shifted; DDS: the last 32 bits, LSB first
    bool operator==(const Frame&) const = default;
};

// Decodes the written bytes, starting from the line levels in `initial`:
// a PLL frame is the bits clocked while the PLL enable line is high, taken
// when it falls; a DDS frame the bits clocked while the DDS enable line is
// high, taken when it falls or at a transfer pulse; a transfer is a rising
// edge of the transfer line.
std::vector<Frame> decode(const std::vector<Access>& log, uint8_t initial);

std::string to_string(const Frame& f);
std::string to_string(const std::vector<Frame>& frames);

// The accesses of a --trace file ("<ns> r|w <hh>" lines).
std::vector<Access> read_trace(const std::string& path);

// Parses "r00 20 22 ..." (an 'r' marks a read) into accesses.
std::vector<Access> parse_traffic(const std::string& text);

}  // namespace tirelk::test
