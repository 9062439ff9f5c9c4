// The --board report of both kinds of program: the board model fed by the
// bytes written to the port, one line on standard error after every DDS
// transfer, and one line for a re-tune that was refused (nothing reached the
// boards). The lines are written once the re-tune is done, never while a
// frame or the transfer pulse is on the lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/port.h"
#include "plan/synth.h"
#include "sim/board_model.h"

namespace tirelk {

class BoardReport {
public:
    // Silent: the lines are kept for snapshot_fields, not printed.
    explicit BoardReport(Board board, bool print = true) : board_(board), print_(print) {}

    // The lines as they were before the first write.
    void start(uint8_t lines);
    void on_write(uint8_t lines);
    // The hook to run after every re-tune.
    void after_retune(const Synth& s, double MHz, int16_t fail);
    // What the model makes of the lines now, as snapshot fields:
    // " board_out=... board_dds=... board_N=... board_R=... board_C=...".
    std::string snapshot_fields() const;

private:
    Board board_;
    std::optional<BoardModel> model_;
    bool print_;
    std::string pending_;
};

// "board: refused request=...MHz N=... accepted=lo..hiMHz" (or accepted=none).
std::string refused_report(const Synth& s, double MHz);

// A port between the link and the real one that shows every byte to the
// report: the line levels the first read returns start the model, so the
// port sees no access beyond the driver's own.
class ReportedPort : public Port {
public:
    ReportedPort(Port& inner, BoardReport& report) : inner_(inner), report_(report) {}
    uint8_t read() override;
    void write(uint8_t value) override;
    void flush() override { inner_.flush(); }
    std::string lost() const override { return inner_.lost(); }

private:
    Port& inner_;
    BoardReport& report_;
    bool started_ = false;
};

}  // namespace tirelk
