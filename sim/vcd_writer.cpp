// VCD header, initial values and one timestamp per port write.
#include "sim/vcd_writer.h"

#include <cinttypes>

namespace tirelk {

namespace {

constexpr const char* wire_names[8] = {"d0_data", "d1_clock", "d2_dds_enable", "d3_dds_transfer",
                                       "d4",      "d5_pll_enable", "d6", "d7"};
constexpr int64_t min_gap_ns = 1000;

char id(int bit) { return static_cast<char>('!' + bit); }

}  // namespace

VcdWriter::VcdWriter(std::FILE* file, uint8_t initial_lines) : file_(file), lines_(initial_lines)
{
    std::fputs("$version tirelk-sim parallel port data register $end\n$timescale 1 ns $end\n$scope module lpt $end\n",
               file_);
    for (int bit = 0; bit < 8; ++bit)
        std::fprintf(file_, "$var wire 1 %c %s $end\n", id(bit), wire_names[bit]);
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
    for (int bit = 0; bit < 8; ++bit)
        std::fprintf(file_, "%d%c\n", (initial_lines >> bit) & 1, id(bit));
    std::fputs("$end\n", file_);
}

// The gap since the write before, as it really was, but at least 1 us: a
// burst of writes (a hop test without dwell) moves the stamps ahead of real
// time, and every later pause still shows at its real length.
int64_t VcdWriter::next_stamp(int64_t ns)
{
    const int64_t gap = ns - last_real_;
    last_real_ = ns;
    return last_ + (gap > min_gap_ns ? gap : min_gap_ns);
}

void VcdWriter::on_write(uint8_t lines, int64_t ns)
{
    last_ = next_stamp(ns);
    std::fprintf(file_, "#%" PRId64 "\n", last_);
    for (int bit = 0; bit < 8; ++bit)
        if (((lines ^ lines_) >> bit) & 1)
            std::fprintf(file_, "%d%c\n", (lines >> bit) & 1, id(bit));
    lines_ = lines;
}

void VcdWriter::finish(int64_t ns)
{
    if (finished_)
        return;
    finished_ = true;
    std::fprintf(file_, "#%" PRId64 "\n", next_stamp(ns));
    std::fflush(file_);
}

}  // namespace tirelk
