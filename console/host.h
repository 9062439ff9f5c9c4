// What the console needs from the machine it runs on: lines from the
// operator, a key poll and a millisecond delay for the hop test, and brackets
// around every re-tune.
#pragma once

#include <cstdint>

namespace tirelk {

// A line was read; the input ended; it could not be read; the console could
// no longer be written (nobody is there to read the prompt).
enum class LineStatus { line, end, error, lost };

constexpr int line_max = 255;  // characters of a line kept; the rest is dropped

struct Host {
    virtual ~Host() = default;

    // Shows the prompt (visible before the wait), then reads one line into
    // s, without its line end, NUL-terminated. Console input typed ahead is
    // discarded afterwards on an interactive console.
    virtual LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) = 0;

    // Whether a keystroke is waiting, without blocking and without taking it:
    // it becomes the start of the next line read.
    virtual bool key_poll() = 0;
    virtual void delay_ms(uint16_t ms) = 0;
    // Waits until whatever the program serves while it waits has been
    // served once, or ms passed: a sweep waiting for a bus trigger wakes
    // when one may have come, without a timer ticking meanwhile.
    virtual void await_served(uint16_t ms) { delay_ms(ms); }

    // The hop test and a sweep step between these two (an interactive
    // console polls keys without line editing then).
    virtual void steps_begin() {}
    virtual void steps_end() {}

    // Every re-tune runs between these two, which see the request and
    // set_freq's result (the fuzzer checks its invariants there).
    virtual void retune_begin(double /*MHz*/) {}
    virtual void retune_end(int16_t /*fail*/) {}

    // Whether nobody can read the console any more, though no write failed
    // yet; the hop test ends then.
    virtual bool console_gone() { return false; }
};

}  // namespace tirelk
