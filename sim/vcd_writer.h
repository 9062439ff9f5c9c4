// A VCD (IEEE 1364 value change dump) of the port's eight data lines, for
// waveform viewers and logic-analyser decoders.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tirelk {

class VcdWriter {
public:
    VcdWriter(std::FILE* file, uint8_t initial_lines);

    // A write at ns since start. Every write gets its own timestamp, at least
    // 1 us after the one before (a real ISA port write takes about that);
    // longer gaps keep their real length.
    void on_write(uint8_t lines, int64_t ns);

    // The closing timestamp after the last change; readers such as sigrok's
    // drop the state after the last timestamp otherwise.
    void finish(int64_t ns);

    void flush() { std::fflush(file_); }

private:
    std::FILE* file_;
    uint8_t lines_;
    int64_t next_stamp(int64_t ns);

    int64_t last_ = 0;       // stamp of the last write
    int64_t last_real_ = 0;  // its real time
    bool finished_ = false;
};

}  // namespace tirelk
