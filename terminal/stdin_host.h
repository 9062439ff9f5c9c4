// The console host on a file descriptor: standard input read with read(2)
// into the program's own buffer, with the tty handling an operator expects.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/host.h"
#include "terminal/line_editor.h"
#include "process/waiter.h"

namespace tirelk {

class StdinHost : public Host {
public:
    // Every wait goes through waiter; echo (on descriptor echo_fd) is the
    // console's output, where keys taken by the hop test are echoed when the
    // tty cannot take them back.
    StdinHost(int fd, std::FILE* echo, int echo_fd, Waiter& waiter);

    LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override;
    bool key_poll() override;
    void delay_ms(uint16_t ms) override;
    void await_served(uint16_t ms) override;
    void steps_begin() override;
    void steps_end() override;
    void retune_begin(double MHz) override { request_ = MHz; }
    void retune_end(int16_t fail) override
    {
        if (on_retune_end)
            on_retune_end(request_, fail);
    }
    // Whether the console's reader is gone (a pipe or socket closed at the
    // other end, a terminal hung up), even when nothing was written to it yet.
    bool console_gone() override;

    // Runs after every re-tune with the request and set_freq's result.
    std::function<void(double MHz, int16_t fail)> on_retune_end;

    // Drops the key that ended a hop test a client started: the line being
    // typed when it started goes on as it was.
    void forget_keys() { keys_.clear(); }

    // Line editing with libedit where the terminal allows it.
    void enable_editing();

    // Around output that comes from outside the console while the operator
    // may be typing (a network set): at an interactive console the line
    // being typed is cleared before and shown again after.
    bool interactive() const;
    void outside_output_begin();
    void outside_output_end(const char* prompt);

    // Whether the console's input has ended (as opposed to a q).
    bool input_ended() const { return ended_; }

private:
    int wait(pollfd& own, int64_t timeout_ns, int64_t serve_until_ns = -1);
    // A test without dwells serves the network this often.
    static constexpr int64_t no_dwell_pass_ns = 1000000;
    int64_t next_pass_ns_ = 0;
    enum class Fill { data, end, error, lost };
    LineStatus read_one(const char* prompt, char (&s)[line_max + 1]);
    void exit_if_hung_up();
    Fill fill();                 // one read(2), waiting for input
    void give_back_keys();       // keys the hop test took, back for the next line
    void discard_typed_ahead();

    int fd_;
    std::FILE* echo_;
    int echo_fd_;
    Waiter& waiter_;
    bool tty_;
    bool echo_tty_;     // the console's output is a terminal
    bool echo_shared_;  // ... or the same file as standard error
    bool ended_ = false;
    char buf_[4096];
    size_t head_ = 0;
    size_t tail_ = 0;
    std::string keys_;  // taken from the tty at the end of a hop test
    std::unique_ptr<LineEditor> editor_;
    bool raw_ = false;  // in a hop test at the tty
    bool editing_ = false;  // inside the line editor's read (a hop test from the network may run there)
    double request_ = 0;
};

}  // namespace tirelk
