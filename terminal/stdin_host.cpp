// Line input, key poll and delay on a file descriptor.
//
// From a file or a pipe every byte is kept and lines run one by one. On a tty
// the input typed ahead is dropped after each line, and the hop test switches
// to non-canonical input without echo so that a single key ends it.
#include "terminal/stdin_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "process/clock.h"
#include "process/signals.h"
#include "terminal/tty.h"

namespace tirelk {

namespace {

bool shares_file(int a, int b)
{
    struct stat sa{}, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

StdinHost::StdinHost(int fd, std::FILE* echo, int echo_fd, Waiter& waiter)
    : fd_(fd), echo_(echo), echo_fd_(echo_fd), waiter_(waiter), tty_(isatty(fd) == 1),
      echo_tty_(isatty(echo_fd) == 1), echo_shared_(shares_file(echo_fd, STDERR_FILENO))
{
    take_terminal(fd);
}

StdinHost::Fill StdinHost::fill()
{
    // What the console printed is visible before the program waits for more.
    if (std::fflush(echo_) != 0 || std::ferror(echo_))
        return Fill::lost;
    for (;;) {
        exit_if_signalled();
        pollfd p{fd_, POLLIN, 0};
        // Waiting with the exit signals let in: one that arrives while the
        // program waits for the operator ends it at once.
        if (wait(p, -1) <= 0)
            continue;
        const ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n > 0) {
            head_ = 0;
            tail_ = static_cast<size_t>(n);
            return Fill::data;
        }
        if (n == 0) {
            ended_ = true;
            return Fill::end;
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        return Fill::error;
    }
}

void StdinHost::give_back_keys()
{
    if (keys_.empty())
        return;
    // Pushed into the tty's input queue in canonical mode, the keys are
    // echoed after the prompt and can be edited like any typed there. Where
    // the kernel refuses that (TIOCSTI is off on many systems), they go into
    // our own buffer and are echoed here.
    size_t pushed = 0;
    while (pushed < keys_.size() && ioctl(fd_, TIOCSTI, &keys_[pushed]) == 0)
        ++pushed;
    const std::string rest = keys_.substr(pushed);
    keys_.clear();
    if (rest.empty())
        return;
    std::memcpy(buf_, rest.data(), rest.size());
    head_ = 0;
    tail_ = rest.size();
    std::fwrite(rest.data(), 1, rest.size(), echo_);
    std::fflush(echo_);
}

void StdinHost::discard_typed_ahead()
{
    if (!tty_)
        return;
    tcflush(fd_, TCIFLUSH);
    head_ = tail_ = 0;
}

void StdinHost::enable_editing()
{
    if (tty_)
        editor_ = LineEditor::open(fd_, stdin, echo_, echo_fd_,
                                   [this](pollfd& p) { return wait(p, -1); });
}

int StdinHost::wait(pollfd& own, int64_t timeout_ns, int64_t serve_until_ns)
{
    return waiter_.wait(own, timeout_ns, serve_until_ns);
}

bool StdinHost::interactive() const { return tty_ && isatty(echo_fd_) == 1; }

void StdinHost::outside_output_begin()
{
    std::fflush(echo_);
    if (editor_)
        editor_->clear_line();
    else
        std::fputs("\n", stderr);
}

void StdinHost::outside_output_end(const char* prompt)
{
    if (editor_) {
        editor_->redraw();
        return;
    }
    // The kernel still holds what was typed; the prompt is shown again.
    std::fputs(prompt, echo_);
    std::fflush(echo_);
}

LineStatus StdinHost::read_line(const char* prompt, char (&s)[line_max + 1])
{
    // Input that is always ready never lets a signal in through the wait.
    exit_if_signalled();
    const LineStatus st = read_one(prompt, s);
    if (st == LineStatus::line)
        return st;
    const int err = errno;
    // The end of the console: a signal or a hang-up may be behind it.
    exit_if_signalled();
    exit_if_hung_up();
    if (st == LineStatus::error)
        std::fprintf(stderr, "error reading the console: %s\n", std::strerror(err));
    return st;
}

void StdinHost::exit_if_hung_up()
{
    // A terminal whose other side closed reads as the end of input (or EIO)
    // before its SIGHUP arrives, if one comes at all; it ends the program as
    // that SIGHUP would. Whether each was a terminal is what the program
    // found at start: once hung up, isatty() itself may fail.
    for (const auto& [fd, was_tty] : {std::pair{fd_, tty_}, std::pair{echo_fd_, echo_tty_}}) {
        pollfd p{fd, 0, 0};
        if (was_tty && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP))
            exit_with_cleanup(128 + SIGHUP);
    }
}

LineStatus StdinHost::read_one(const char* prompt, char (&s)[line_max + 1])
{
    if (editor_) {
        // This line's messages before the editor draws the prompt.
        std::fflush(echo_);
        const std::string keys = std::move(keys_);
        keys_.clear();
        editing_ = true;
        const LineStatus r = editor_->read(prompt, keys, s);
        editing_ = false;
        return r;
    }
    std::fputs(prompt, echo_);
    // Standard output gone (a closed pipe): nobody reads the console any more.
    // At a terminal the prompt is shown at once; elsewhere the output goes in
    // blocks while the next line is already read, and at the latest when the
    // program waits for input (a write per line would double the cost of a
    // long script). Output that shares its file with standard error (2>&1)
    // is written at every prompt, so that the two keep their order.
    if (tty_ || echo_tty_ || echo_shared_ || head_ >= tail_) {
        if (std::fflush(echo_) != 0 || std::ferror(echo_))
            return LineStatus::lost;
    } else if (std::ferror(echo_)) {
        return LineStatus::lost;
    }
    give_back_keys();
    size_t len = 0;
    bool any = false;
    for (;;) {
        while (head_ < tail_) {
            const char c = buf_[head_++];
            any = true;
            if (c == '\n') {
                s[len] = '\0';
                discard_typed_ahead();
                return LineStatus::line;
            }
            // Past 255 characters the rest of the line is dropped.
            if (len < line_max)
                s[len++] = c;
        }
        if (ended_)
            break;
        const Fill f = fill();
        if (f == Fill::error)
            return LineStatus::error;
        if (f == Fill::lost)
            return LineStatus::lost;
    }
    // A last line without a line end is still a line.
    if (!any)
        return LineStatus::end;
    s[len] = '\0';
    return LineStatus::line;
}

bool StdinHost::key_poll()
{
    if (head_ < tail_ || ended_)
        return true;
    pollfd p{fd_, POLLIN, 0};
    // Only a look: the next step is due now, and the dwells serve the
    // network (a test without dwells has its own pass in delay_ms).
    const int rc = wait(p, 0, monotonic_ns());
    exit_if_signalled();
    // End of input or a hang-up counts as a key: nothing more will come.
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool StdinHost::console_gone()
{
    pollfd p{echo_fd_, 0, 0};
    // Only the conditions poll reports unasked: a pipe whose reader closed, a
    // socket closed by its peer, a hung-up tty, a closed standard output.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void StdinHost::delay_ms(uint16_t ms)
{
    if (ms == 0) {
        // No dwell (a hop test stepping as fast as it can): a pass over the
        // network without waiting, the only one the clients get, once a
        // millisecond rather than at every step.
        if (waiter_.active() && monotonic_ns() >= next_pass_ns_) {
            pollfd none{-1, 0, 0};
            wait(none, 0);
            exit_if_signalled();
            next_pass_ns_ = monotonic_ns() + no_dwell_pass_ns;
        }
        return;
    }
    const int64_t deadline = monotonic_ns() + int64_t{ms} * 1000000;
    if (waiter_.active()) {
        // The network is served during the dwell, and no serving goes on
        // into the last stretch, which is left to the precise sleep.
        constexpr int64_t precise_ns = 200000;
        for (int64_t now = monotonic_ns(); now < deadline - precise_ns; now = monotonic_ns()) {
            pollfd none{-1, 0, 0};
            wait(none, deadline - precise_ns - now, deadline - precise_ns);
            exit_if_signalled();
        }
    }
    waiter_.before_wait();
    sleep_until_ns(deadline);
    exit_if_signalled();
}

void StdinHost::await_served(uint16_t ms)
{
    if (!waiter_.active()) {
        delay_ms(ms);
        return;
    }
    pollfd none{-1, 0, 0};
    wait(none, int64_t{ms} * 1000000);
    exit_if_signalled();
}

void StdinHost::steps_begin() { raw_ = enter_key_mode(fd_); }

void StdinHost::steps_end()
{
    if (!raw_)
        return;
    // Take the key (with the rest of an escape sequence) that ended the test.
    char keys[64];
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = read(fd_, keys, sizeof keys);
    fcntl(fd_, F_SETFL, flags);
    // The key starts the next line; what was typed after it, up to the end of
    // that first line, goes with it, the rest is typed ahead and dropped.
    if (n > 0) {
        keys_.assign(keys, static_cast<size_t>(n));
        const size_t end = keys_.find_first_of("\r\n");
        if (end != std::string::npos)
            keys_.resize(end + 1);
    }
    tcflush(fd_, TCIFLUSH);
    raw_ = false;
    // The line editor's next read puts the terminal in its own mode before
    // it draws the prompt and the key. Until then it stays key-at-a-time:
    // back in the kernel's line mode, a Backspace typed right after the key
    // would be taken by the kernel (and lost) instead of the editor.
    if (editor_ && !editing_)
        return;
    leave_key_mode(fd_);
}


}  // namespace tirelk
