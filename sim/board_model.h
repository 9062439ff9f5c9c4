// A model of the two boards behind the port, decoding only what is on the
// lines: it does not know which function of the program is running.
//
// DDS board: while its enable line (bit 2) is high, every rising clock edge
// (bit 1) shifts the data line (bit 0) into a 32-bit register, least
// significant bit first; a rising edge of the transfer line (bit 3) makes the
// last 32 bits shifted in the output word.
// PLL board: while its enable line (bit 5) is high, every rising clock edge
// shifts the data line in, most significant bit first; when the enable line
// falls the frame is taken by its length (C, R or N register) or counted as
// a frame error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tirelk {

enum class Board { U, V };

struct Variant;
// The board a driver variant programs.
std::optional<Board> board_for(const Variant& v);

class BoardModel {
public:
    BoardModel(Board board, uint8_t initial_lines, double DDS_xref = 50.0);

    // Each byte written to the data register, in order.
    void on_write(uint8_t lines);

    // Called after every DDS transfer pulse.
    std::function<void(const BoardModel&)> on_transfer;

    std::optional<int32_t> C, R, N;  // PLL registers, once received
    uint32_t dds_word = 0;           // DDS output word (0 until the first transfer)
    int errors = 0;                  // PLL frames not taken, DDS frames not 32 bits
    int transfers = 0;

    double dds_MHz() const;
    // N x DDS output / R; empty before the PLL has all its registers, or with R 0.
    std::optional<double> out_MHz() const;

    // "board: out=...MHz dds=...MHz N=.. R=.. C=0x.." with " errors=k" if any.
    std::string report() const;

private:
    void take_pll_frame();

    Board board_;
    double DDS_xref_;
    uint8_t prev_;
    uint32_t dds_shift_ = 0;
    int dds_bits_ = 0;  // bits clocked in during the current DDS enable period
    uint64_t pll_shift_ = 0;
    int pll_bits_ = 0;
};

}  // namespace tirelk
