// The board report's lines and the port tap that feeds it.
#include "app/board_report.h"

#include <algorithm>
#include <cstdio>

#include "plan/plan.h"

namespace tirelk {

void BoardReport::start(uint8_t lines)
{
    model_.emplace(board_, lines);
    // A silent report keeps only the model: its lines would be thrown away.
    if (print_)
        model_->on_transfer = [this](const BoardModel& m) { pending_ += m.report() + "\n"; };
}

void BoardReport::on_write(uint8_t lines)
{
    if (!model_)
        start(0);
    model_->on_write(lines);
}

void BoardReport::after_retune(const Synth& s, double MHz, int16_t fail)
{
    if (fail && print_)
        pending_ += refused_report(s, MHz) + "\n";
    if (print_)
        std::fputs(pending_.c_str(), stderr);
    pending_.clear();
}

std::string BoardReport::snapshot_fields() const
{
    if (!model_)
        return {};
    // "board: out=... dds=..." becomes " board_out=... board_dds=...".
    const std::string line = model_->report();
    std::string out;
    size_t at = line.find(' ');
    while (at != std::string::npos) {
        const size_t next = line.find(' ', at + 1);
        out += " board_" + line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
    }
    return out;
}

std::string refused_report(const Synth& s, double MHz)
{
    const TuningRange range = tuning_range(s);
    char buf[1200];  // three %f values of up to 316 characters each
    const int n = std::snprintf(buf, sizeof buf, "board: refused request=%.6fMHz N=%s accepted=", MHz,
                                N_text(rounded_N(s.set, MHz)).c_str());
    const size_t at = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1);
    if (range.empty)
        std::snprintf(buf + at, sizeof buf - at, "none");
    else
        std::snprintf(buf + at, sizeof buf - at, "%.6f..%.6fMHz", range.min_MHz, range.max_MHz);
    return buf;
}

uint8_t ReportedPort::read()
{
    const uint8_t v = inner_.read();
    if (!started_) {
        started_ = true;
        report_.start(v);
    }
    return v;
}

void ReportedPort::write(uint8_t value)
{
    inner_.write(value);
    report_.on_write(value);
}

}  // namespace tirelk
