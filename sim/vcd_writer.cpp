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

void VcdWriter::on_write(uint8_t lines, int64_t ns)
{
    last_ = ns > last_ + min_gap_ns ? ns : last_ + min_gap_ns;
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
    std::fprintf(file_, "#%" PRId64 "\n", ns > last_ + min_gap_ns ? ns : last_ + min_gap_ns);
    std::fflush(file_);
}

}  // namespace tirelk
