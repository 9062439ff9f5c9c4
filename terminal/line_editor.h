// Line editing and history at an interactive prompt, on libedit. Used only
// when both standard input and output are a terminal that terminfo knows and
// TERM is not "dumb"; everything else reads lines plainly.
#pragma once

#include <cstdio>
#include <functional>
#include <poll.h>
#include <histedit.h>
#include <memory>
#include <string>

#include "console/host.h"

namespace tirelk {

class LineEditor {
public:
    // Null when the terminal cannot edit lines.
    // wait waits for the terminal (with the exit signals let in and the
    // network served): 1 when it is ready, 0 or -1 to ask again.
    using Wait = std::function<int(pollfd&)>;
    static std::unique_ptr<LineEditor> open(int in_fd, std::FILE* in, std::FILE* out, int out_fd, Wait wait);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Shows the prompt and edits one line; `keys` are taken as typed first
    // (the key that ended a hop test). History is kept for the run only.
    LineStatus read(const char* prompt, const std::string& keys, char (&s)[line_max + 1]);

    // While read waits: clears the line on the screen, and shows prompt and
    // line again, around output from elsewhere.
    void clear_line();
    void redraw();

private:
    LineEditor(int fd, EditLine* el, HistoryW* hist, Wait wait, std::string clear_eol);
    static int get_char(EditLine* el, wchar_t* c);
    static char* prompt_text(EditLine* el);
    // One byte from the terminal, waiting with the exit signals let in: 1, 0
    // at end of input, -1 on an error.
    int read_byte(EditLine* el, unsigned char& byte);
    // The next key for libedit, with escape sequences that it has no binding
    // for (function keys, modified arrows) dropped whole.
    int next_key(EditLine* el, wchar_t* c);

    int fd_;
    EditLine* el_;
    HistoryW* hist_;
    const char* prompt_ = "";
    std::wstring pending_;  // the rest of a sequence being handed to libedit
    Wait wait_;
    std::string clear_eol_;  // the terminal's clear-to-end-of-line
    std::FILE* out_ = nullptr;
};

}  // namespace tirelk
