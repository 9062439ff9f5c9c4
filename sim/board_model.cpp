// Frame decoding of the DDS and PLL boards. The PLL register formats are the
// boards' own and deliberately written out here again rather than taken from
// the driver's variant tables, so that the model checks the driver.
#include "sim/board_model.h"

#include <cstdio>

#include "variants/variant.h"

namespace tirelk {

namespace {

// The boards' own wiring, written out here on purpose rather than taken from
// link/lines.h: the model checks the driver, so it must not share its table.
constexpr uint8_t DATA = 0x01, CLOCK = 0x02, DDS_ENABLE = 0x04, DDS_TRANSFER = 0x08, PLL_ENABLE = 0x20;

bool rose(uint8_t before, uint8_t after, uint8_t line) { return !(before & line) && (after & line); }
bool fell(uint8_t before, uint8_t after, uint8_t line) { return (before & line) && !(after & line); }

}  // namespace

std::optional<Board> board_for(const Variant& v)
{
    // The boards' own formats are written out here, independently of the
    // variant tables; a variant without them has no model.
    if (&v == &variant_U)
        return Board::U;
    if (&v == &variant_V)
        return Board::V;
    return std::nullopt;
}

BoardModel::BoardModel(Board board, uint8_t initial_lines, double DDS_xref)
    : board_(board), DDS_xref_(DDS_xref), prev_(initial_lines)
{
}

void BoardModel::on_write(uint8_t b)
{
    if (rose(prev_, b, CLOCK)) {
        const uint32_t bit = b & DATA;
        if (b & DDS_ENABLE) {
            dds_shift_ = (dds_shift_ >> 1) | (bit << 31);
            ++dds_bits_;
        }
        if (b & PLL_ENABLE) {
            pll_shift_ = (pll_shift_ << 1) | bit;
            ++pll_bits_;
        }
    }
    if (fell(prev_, b, PLL_ENABLE))
        take_pll_frame();
    if (fell(prev_, b, DDS_ENABLE)) {
        if (dds_bits_ != 32)
            ++errors;
        dds_bits_ = 0;
    }
    if (rose(prev_, b, DDS_TRANSFER)) {
        dds_word = dds_shift_;
        ++transfers;
        prev_ = b;
        if (on_transfer)
            on_transfer(*this);
    }
    prev_ = b;
}

void BoardModel::take_pll_frame()
{
    const int n = pll_bits_;
    const auto w = static_cast<uint32_t>(pll_shift_ & 0xFFFFFFFFu);
    pll_shift_ = 0;
    pll_bits_ = 0;
    if (n == 8) {
        C = static_cast<int32_t>(w & 0xFF);
        return;
    }
    if (board_ == Board::U) {
        if (n == 16 && (w & 0xE000) == 0x2000) {  // R: 001 then 13 bits
            R = static_cast<int32_t>(w & 0x1FFF);
            return;
        }
        if (n == 24 && (w & 0xF00000) == 0xB00000) {  // N: 1011, N div 64, 00, N mod 64
            N = static_cast<int32_t>(64 * ((w >> 8) & 0xFFF) + (w & 0x3F));
            return;
        }
    } else {
        if (n == 15) {
            R = static_cast<int32_t>(w);
            return;
        }
        if (n == 16) {
            N = w == 0 ? 65536 : static_cast<int32_t>(w);  // the 16-bit counter reads 0 as 65536
            return;
        }
    }
    ++errors;
}

double BoardModel::dds_MHz() const { return dds_word * DDS_xref_ / 4294967296.0; }

std::optional<double> BoardModel::out_MHz() const
{
    if (!C || !R || !N || *R == 0)
        return std::nullopt;
    return *N * dds_MHz() / *R;
}

std::string BoardModel::report() const
{
    char buf[256];
    std::string line = "board: out=";
    if (const auto out = out_MHz()) {
        std::snprintf(buf, sizeof buf, "%.9fMHz", *out);
        line += buf;
    } else {
        line += "-";
    }
    std::snprintf(buf, sizeof buf, " dds=%.9fMHz", dds_MHz());
    line += buf;
    line += N ? " N=" + std::to_string(*N) : " N=-";
    line += R ? " R=" + std::to_string(*R) : " R=-";
    if (C) {
        std::snprintf(buf, sizeof buf, " C=0x%02x", static_cast<unsigned>(*C));
        line += buf;
    } else {
        line += " C=-";
    }
    if (errors)
        line += " errors=" + std::to_string(errors);
    return line;
}

}  // namespace tirelk
