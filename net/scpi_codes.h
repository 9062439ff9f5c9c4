// SCPI's error numbers this instrument queues (SCPI-99, chapter 21), and the
// bits of the IEEE 488.2 status registers it keeps.
#pragma once

#include <cstdint>

namespace tirelk {

enum class ScpiError : int {
    command = -100,
    syntax = -102,
    data_type = -104,
    parameter_not_allowed = -108,
    missing_parameter = -109,
    undefined_header = -113,
    invalid_suffix = -131,
    trigger_ignored = -211,
    settings_conflict = -221,
    data_out_of_range = -222,
    illegal_parameter_value = -224,
    hardware_error = -240,
    hardware_missing = -241,
    mass_storage = -250,
    queue_overflow = -350,
    input_buffer_overrun = -363,
};

// Standard event status register (*ESR?).
namespace esr {
inline constexpr uint8_t operation_complete = 0x01;
inline constexpr uint8_t device_dependent_error = 0x08;
inline constexpr uint8_t execution_error = 0x10;
inline constexpr uint8_t command_error = 0x20;
}  // namespace esr

// Status byte (*STB?).
namespace stb {
inline constexpr uint8_t error_queue = 0x04;        // the error/event queue is not empty
inline constexpr uint8_t message_available = 0x10;  // a response waits
inline constexpr uint8_t event_summary = 0x20;      // ESR & ESE
inline constexpr uint8_t master_summary = 0x40;     // STB & SRE
inline constexpr uint8_t operation_summary = 0x80;  // operation event & enable
}  // namespace stb

// SCPI's operation status register (STAT:OPER).
namespace oper {
inline constexpr uint16_t sweeping = 0x08;
}  // namespace oper

}  // namespace tirelk
