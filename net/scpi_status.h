// The IEEE 488.2 status model of one SCPI connection: the error queue (16
// deep, its last entry -350 when it overflows), the standard event status
// register and its enable, the service request enable, SCPI's operation and
// questionable enables, and the status byte summarising them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "net/scpi_codes.h"

namespace tirelk {

constexpr size_t scpi_error_queue_max = 16;

class ScpiStatus {
public:
    // Queues the error and sets its kind's bit in the event register (the
    // hundreds of the number say which kind it is).
    void push_error(ScpiError code);
    // The oldest error as SYST:ERR? says it ("-222,\"Data out of range\""),
    // "0,\"No error\"" for none.
    std::string next_error();
    size_t errors() const { return errors_.size(); }
    // *CLS: the error queue and the event register.
    void clear();
    void set_event(uint8_t bits) { esr_ |= bits; }
    // *ESR?: read and cleared.
    uint8_t take_events();
    uint8_t& event_enable() { return ese_; }
    uint8_t& service_enable() { return sre_; }
    uint16_t& operation_enable() { return oper_enable_; }
    uint16_t& questionable_enable() { return ques_enable_; }
    // STAT:PRES: the SCPI enables back to 0.
    void preset();
    // *STB?: with a response waiting or not, and the operation register's
    // event as it is now.
    uint8_t status_byte(bool output_pending, uint16_t operation_event) const;

private:
    std::deque<ScpiError> errors_;
    uint8_t esr_ = 0;  // standard event status register
    uint8_t ese_ = 0;  // its enable register (*ESE)
    uint8_t sre_ = 0;  // service request enable (*SRE)
    uint16_t oper_enable_ = 0;
    uint16_t ques_enable_ = 0;
};

}  // namespace tirelk
