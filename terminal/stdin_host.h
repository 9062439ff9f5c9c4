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
#include "terminal/wait_sources.h"

namespace tirelk {

// True once after the program was stopped (Ctrl-Z) and continued.
bool resumed_after_stop();

class StdinHost : public Host {
public:
    // before_wait runs each time the program is about to wait for input (the
    // trace file is flushed there); echo is where keys taken by the hop test
    // are echoed when the tty cannot take them back.
    // echo_fd is the descriptor echo writes to.
    StdinHost(int fd, std::FILE* echo, int echo_fd, std::function<void()> before_wait);

    LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override;
    bool key_poll() override;
    void delay_ms(uint16_t ms) override;
    void hop_begin() override;
    void hop_end() override;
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

    // Line editing with libedit where the terminal allows it.
    void enable_editing();

    // Descriptors and deadlines served whenever the program waits.
    void add_wait_source(WaitSources* w) { sources_.push_back(w); }

    // Around output that comes from outside the console while the operator
    // may be typing (a network set): at an interactive console the line
    // being typed is cleared before and shown again after.
    bool interactive() const;
    void outside_output_begin();
    void outside_output_end(const char* prompt);

    // Waits until own is ready (own.fd -1: only the sources), timeout_ns
    // passes (-1: never) or a signal comes, serving the sources meanwhile.
    // 1: own is ready; 0: it is not (yet); -1: a signal.
    int wait(pollfd& own, int64_t timeout_ns);

private:
    enum class Fill { data, end, error, lost };
    LineStatus read_one(const char* prompt, char (&s)[line_max + 1]);
    void exit_if_hung_up();
    [[noreturn]] void serve_until_signal();
    Fill fill();                 // one read(2), waiting for input
    void give_back_keys();       // keys the hop test took, back for the next line
    void discard_typed_ahead();

    int fd_;
    std::FILE* echo_;
    int echo_fd_;
    std::function<void()> before_wait_;
    bool tty_;
    bool echo_tty_;  // the console's output is a terminal
    bool ended_ = false;
    char buf_[4096];
    size_t head_ = 0;
    size_t tail_ = 0;
    std::string keys_;  // taken from the tty at the end of a hop test
    std::unique_ptr<LineEditor> editor_;
    bool raw_ = false;  // in a hop test at the tty
    double request_ = 0;
    bool sources_active() const;
    std::vector<WaitSources*> sources_;
    std::vector<size_t> source_at_;  // where each source's entries start in wait_fds_
    bool serving_ = false;  // inside a source's serve
    std::vector<pollfd> wait_fds_;  // kept: a wait happens for every network request
};

}  // namespace tirelk
