// libedit behind the console's line input. libedit reads through our own
// character function, so that the exit signals are let in only while it
// waits for a key, exactly as for plain input, and no ~/.editrc is read. The
// terminal settings are put back on exit and on Ctrl-Z by terminal/tty, which
// saved them before libedit first touched the terminal.
#include "terminal/line_editor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <term.h>
#include <unistd.h>

#include "process/signals.h"
#include "terminal/tty.h"

namespace tirelk {

namespace {

// Whether terminfo knows the terminal; clear_eol gets its clear-to-end-of-line.
bool terminal_can_edit(int out_fd, std::string& clear_eol)
{
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return false;
    int err = 0;
    if (setupterm(term, out_fd, &err) != 0)
        return false;
    char* el = tigetstr(const_cast<char*>("el"));
    if (el && el != reinterpret_cast<char*>(-1))
        clear_eol = el;
    del_curterm(cur_term);
    return true;
}

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(int in_fd, std::FILE* in, std::FILE* out, int out_fd, Wait wait)
{
    std::string clear_eol;
    if (!isatty(in_fd) || !isatty(out_fd) || !terminal_can_edit(out_fd, clear_eol))
        return nullptr;
    // The descriptors are given apart from the streams: the output stream is
    // the program's own, which has none of its own.
    EditLine* el = el_init_fd("tirelk", in, out, stderr, in_fd, out_fd, STDERR_FILENO);
    if (!el)
        return nullptr;
    HistoryW* hist = history_winit();
    HistEventW ev;
    history_w(hist, &ev, H_SETSIZE, 1000);
    history_w(hist, &ev, H_SETUNIQUE, 1);
    std::unique_ptr<LineEditor> ed(new LineEditor(in_fd, el, hist, std::move(wait), clear_eol));
    ed->out_ = out;
    el_set(el, EL_CLIENTDATA, ed.get());
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_SIGNAL, 0);  // the program's own handlers stay in charge
    el_set(el, EL_PROMPT, &LineEditor::prompt_text);
    el_wset(el, EL_HIST, history_w, hist);
    el_set(el, EL_GETCFN, &LineEditor::get_char);
    el_set(el, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    return ed;
}

LineEditor::LineEditor(int fd, EditLine* el, HistoryW* hist, Wait wait, std::string clear_eol)
    : fd_(fd), el_(el), hist_(hist), wait_(std::move(wait)), clear_eol_(std::move(clear_eol))
{
}

void LineEditor::clear_line()
{
    std::fputs("\r", out_);
    std::fputs(clear_eol_.c_str(), out_);
    std::fflush(out_);
}

void LineEditor::redraw() { el_set(el_, EL_REFRESH); }

LineEditor::~LineEditor()
{
    el_end(el_);
    history_wend(hist_);
}

char* LineEditor::prompt_text(EditLine* el)
{
    LineEditor* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return const_cast<char*>(self->prompt_);
}

int LineEditor::get_char(EditLine* el, wchar_t* c)
{
    LineEditor* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return self->next_key(el, c);
}

int LineEditor::read_byte(EditLine* el, unsigned char& byte)
{
    for (;;) {
        exit_if_signalled();
        pollfd p{fd_, POLLIN, 0};
        const int rc = wait_(p);
        // Back from Ctrl-Z: the shell has written over the screen.
        if (rc < 0 && resumed_after_stop())
            el_set(el, EL_REFRESH);
        if (rc <= 0)
            continue;
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1 || n == 0)
            return static_cast<int>(n);
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

namespace {

// The cursor and editing keys libedit binds by default: arrows, Home, End,
// Delete, in their CSI ("\e[A", "\e[3~") and SS3 ("\eOA") forms.
bool libedit_binds(unsigned char intro, const std::string& params, unsigned char final)
{
    if (std::string("ABCDHF").find(static_cast<char>(final)) != std::string::npos)
        return params.empty();
    return intro == '[' && final == '~' && (params == "1" || params == "3" || params == "4" || params == "7" ||
                                             params == "8");
}

}  // namespace

int LineEditor::next_key(EditLine* el, wchar_t* c)
{
    for (;;) {
        if (!pending_.empty()) {
            *c = pending_.front();
            pending_.erase(0, 1);
            return 1;
        }
        unsigned char byte;
        int rc = read_byte(el, byte);
        if (rc != 1)
            return rc;
        if (byte != 0x1b) {
            *c = byte;  // bytes as they come; the command language is ASCII
            return 1;
        }
        unsigned char intro;
        if ((rc = read_byte(el, intro)) != 1)
            return rc;
        if (intro != '[' && intro != 'O') {
            // Esc then a key: libedit's meta bindings.
            pending_ = {L'\x1b', static_cast<wchar_t>(intro)};
            continue;
        }
        // CSI: parameter and intermediate bytes, then a final byte 0x40-0x7e;
        // SS3: one final byte.
        std::string params;
        unsigned char final = 0;
        for (;;) {
            if ((rc = read_byte(el, final)) != 1)
                return rc;
            if (intro == 'O' || final >= 0x40 || params.size() >= 16)
                break;
            params += static_cast<char>(final);
        }
        if (libedit_binds(intro, params, final)) {
            pending_ = {L'\x1b', static_cast<wchar_t>(intro)};
            for (char p : params)
                pending_ += static_cast<wchar_t>(p);
            pending_ += static_cast<wchar_t>(final);
        }
    }
}

LineStatus LineEditor::read(const char* prompt, const std::string& keys, char (&s)[line_max + 1])
{
    prompt_ = prompt;
    pending_.clear();
    // The key that ended a hop test starts the line only when it is text or
    // Enter: an Esc, an arrow or a control key would otherwise combine with
    // what is typed next into some other editing command (Esc then "o1" is
    // libedit's Meta-o).
    const bool ends_line = !keys.empty() && (keys.back() == '\r' || keys.back() == '\n');
    const auto text_end = keys.end() - (ends_line ? 1 : 0);
    const bool text = std::all_of(keys.begin(), text_end, [](char ch) { return ch >= 0x20 && ch < 0x7f; });
    if (!keys.empty() && text) {
        std::wstring w(keys.begin(), keys.end());
        el_wpush(el_, w.c_str());
    }
    int count = 0;
    const wchar_t* line = el_wgets(el_, &count);
    if (!line) {
        if (count < 0)
            return LineStatus::error;
        return LineStatus::end;
    }
    size_t len = 0;
    for (const wchar_t* p = line; *p && *p != L'\n'; ++p)
        if (len < line_max)
            s[len++] = *p < 256 ? static_cast<char>(*p) : '?';
    s[len] = '\0';
    // History holds the line as the command saw it: at most 255 characters.
    if (len > 0) {
        HistEventW ev;
        std::wstring entry;
        for (size_t i = 0; i < len; ++i)
            entry += static_cast<wchar_t>(static_cast<unsigned char>(s[i]));
        history_w(hist_, &ev, H_ENTER, entry.c_str());
    }
    // Typed ahead while the line was carried out: dropped, as without editing.
    tcflush(fd_, TCIFLUSH);
    return LineStatus::line;
}

}  // namespace tirelk
