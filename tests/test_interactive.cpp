// The programs at a terminal (a pseudo-terminal) and behind a pipe whose
// writer takes its time: the hop test's key, typed-ahead input, signals.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "pty_child.h"
#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

using namespace std::chrono_literals;

const std::string sim_u = TIRELKU_SIM;
const std::string sim_v = TIRELKV_SIM;

// A simulator program whose standard input is either a pseudo-terminal or a
// pipe; output is collected from the terminal or from a second pipe.
class Child {
public:
    // term: the TERM the program sees ("dumb": plain line input; "xterm":
    // line editing at a terminal).
    Child(const std::string& program, bool tty, const char* term = "dumb")
        : trace_(test::temp_path("itrace-" + std::to_string(++count_)))
    {
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
        const std::vector<std::string> args{"--trace", trace_};
        if (tty) {
            proc_.adopt(forkpty(&master_, nullptr, nullptr, nullptr));
            if (proc_.pid == 0) {
                setenv("TERM", term, 1);
                test::exec_program(program, args);
            }
        } else {
            if (pipe(in_pipe) || pipe(out_pipe))
                std::abort();
            proc_.start(program, args, [&] {
                dup2(in_pipe[0], 0);
                dup2(out_pipe[1], 1);
                for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
                    close(fd);
                setenv("TERM", term, 1);
            });
        }
        pid_ = proc_.pid;
        if (tty) {
            in_ = out_ = master_;
        } else {
            close(in_pipe[0]);
            close(out_pipe[1]);
            in_ = in_pipe[1];
            out_ = out_pipe[0];
        }
    }
    ~Child()
    {
        for (int fd : {in_, out_})
            if (fd >= 0)
                close(fd);
        std::remove(trace_.c_str());
    }

    void send(const std::string& s) { ASSERT_EQ(write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void close_input()
    {
        close(in_);
        if (out_ == in_)
            out_ = -1;
        in_ = -1;
    }

    // Reads until the output collected so far contains `what` (or 5 s pass).
    bool wait_for(const std::string& what)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (output.find(what, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump(50);
        }
        seen_ = output.find(what, seen_) + what.size();
        return true;
    }
    // As wait_for, looking at the terminal's mode all the while: whether the
    // kernel's line mode (ICANON) was ever in force meanwhile.
    bool wait_for_in_key_modes(const std::string& what, bool& line_mode_seen)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (output.find(what, seen_) == std::string::npos) {
            termios t{};
            if (tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON))
                line_mode_seen = true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump(0);
        }
        seen_ = output.find(what, seen_) + what.size();
        return true;
    }
    // What the program prints within the given time; false at end of output.
    bool pump(int ms)
    {
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || poll(&p, 1, ms) <= 0)
            return out_ >= 0;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        return n > 0;
    }
    int wait_exit()
    {
        const int status = proc_.finish(5s, [&] {
            pump(10);
            std::this_thread::sleep_for(1ms);
        });
        for (int i = 0; i < 1000 && pump(1); ++i) {
        }
        return status;
    }
    std::string since(size_t pos) const { return output.substr(pos); }
    std::vector<test::Frame> frames() const
    {
        return test::decode(test::read_trace(trace_), 0);
    }
    termios terminal() const
    {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    std::string output;
    pid_t pid_ = -1;

private:
    static inline int count_ = 0;
    std::string trace_;
    int master_ = -1;
    int in_ = -1;
    int out_ = -1;
    size_t seen_ = 0;
    test::ChildProcess proc_;
};

const char* const announce_u = "frequency hop 650.000000MHz <-> 651.000000MHz...\r\n";

// Every terminal behaviour holds with plain line input and with line editing.
class Terminal : public testing::TestWithParam<const char*> {
protected:
    bool editing() const { return std::string(GetParam()) != "dumb"; }
};

INSTANTIATE_TEST_SUITE_P(Term, Terminal, testing::Values("dumb", "xterm"));

TEST_P(Terminal, KeyThatEndsTheHopTestStartsTheNextLine)
{
    Child c(sim_u, true, GetParam());
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("h1\n");
    ASSERT_TRUE(c.wait_for(announce_u));
    // The terminal is switched right after the announcement is printed.
    termios during = c.terminal();
    for (int i = 0; i < 200 && (during.c_lflag & ICANON); ++i) {
        std::this_thread::sleep_for(5ms);
        during = c.terminal();
    }
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_TRUE(during.c_lflag & ISIG);
    const size_t mark = c.output.size();
    std::this_thread::sleep_for(50ms);
    c.send("7");
    ASSERT_TRUE(c.wait_for("*>7"));
    // Not echoed while the test ran: the key shows only after the prompt.
    EXPECT_EQ(c.since(mark), "*>7");
    if (!editing()) {
        EXPECT_TRUE(c.terminal().c_lflag & ICANON);
    }
    c.send("00\n");
    ASSERT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>"));
    c.send("q\n");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST_P(Terminal, EnterEndsTheHopTestWithAnEmptyLine)
{
    Child c(sim_v, true, GetParam());
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("h\n");
    ASSERT_TRUE(c.wait_for("frequency hop 50.000000MHz <-> 50.000000MHz...\r\n"));
    std::this_thread::sleep_for(30ms);
    const size_t mark = c.output.size();
    c.send("\n");
    ASSERT_TRUE(c.wait_for("*>\r\n*>"));
    EXPECT_EQ(c.since(mark), "*>\r\n*>");
    c.send("q\n");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST_P(Terminal, InputTypedAheadIsDiscarded)
{
    Child c(sim_u, true, GetParam());
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("f700\nf800\n");
    ASSERT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>"));
    c.send("f\n");
    ASSERT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>"));
    EXPECT_EQ(c.output.find("800.0"), std::string::npos);
    c.send("q\n");
    EXPECT_EQ(c.wait_exit(), 0);
}

// Every frame on the port is whole: PLL frames of the board's lengths, DDS
// frames of 32 bits, and the last access a completed transfer pulse.
void expect_whole_frames(const std::vector<test::Frame>& frames)
{
    ASSERT_FALSE(frames.empty());
    for (const test::Frame& f : frames) {
        if (f.kind == test::Frame::pll) {
            EXPECT_TRUE(f.bits == 8 || f.bits == 16 || f.bits == 24) << to_string(f);
        }
        if (f.kind == test::Frame::dds) {
            EXPECT_EQ(f.bits, 32);
        }
    }
    EXPECT_EQ(frames.back().kind, test::Frame::transfer);
}

TEST_P(Terminal, SignalDuringTheHopTestRestoresTheTerminal)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Child c(sim_u, true, GetParam());
        ASSERT_TRUE(c.wait_for("*>"));
        c.send("h1\n");
        ASSERT_TRUE(c.wait_for(announce_u));
        std::this_thread::sleep_for(40ms);
        kill(c.pid_, sig);
        EXPECT_EQ(c.wait_exit(), 128 + sig);
        const termios after = c.terminal();
        EXPECT_TRUE(after.c_lflag & ICANON) << sig;
        EXPECT_TRUE(after.c_lflag & ECHO) << sig;
        expect_whole_frames(c.frames());
    }
}

// Line editing (libedit) at a terminal that has it.
TEST(Editing, LeftArrowAndBackspaceEditTheLine)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("f7001\x7f");   // backspace erases the 1
    c.send("\x1b[D\x1b[D"); // two to the left: f7|00
    c.send("5\r");
    ASSERT_TRUE(c.wait_for("new frequency: 7500.000000MHz\r\n*>"));
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(Editing, UpArrowRecallsEarlierLines)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("f700\r");
    ASSERT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>"));
    c.send("o1\r");
    ASSERT_TRUE(c.wait_for("new frequency offset: 1.000000MHz\r\n*>"));
    c.send("\x1b[A\x1b[A\r");  // two lines back: f700
    ASSERT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>"));
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(Editing, HopTestKeyCanBeEditedAfterThePrompt)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("h1\r");
    ASSERT_TRUE(c.wait_for(announce_u));
    std::this_thread::sleep_for(30ms);
    c.send("9");
    // From the key to the prompt drawn with it, never the kernel's line mode:
    // a Backspace typed then would be the kernel's, and lost.
    bool line_mode = false;
    ASSERT_TRUE(c.wait_for_in_key_modes("*>9", line_mode));
    EXPECT_FALSE(line_mode);
    c.send("\x7f" "f800\r");  // the 9 erased like any typed character
    ASSERT_TRUE(c.wait_for("new frequency: 800.000000MHz\r\n*>"));
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(Editing, LinesAreStillCutAt255Characters)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("f" + std::string(254, ' ') + "12\r");  // the 12 lies beyond the 255th character
    ASSERT_TRUE(c.wait_for("new frequency: 650.000000MHz\r\n*>"));
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

// Esc, an arrow or a control key that ends the hop test is not kept: joined
// with what is typed next it would make another editing command (Esc then
// "o1" is Meta-o in libedit).
TEST(Editing, KeyThatEndsTheHopTestNeverJoinsTheNextCommand)
{
    for (const char* key : {"\x1b", "\x1b[A", "\x1bOP", "\x18"}) {
        Child c(sim_u, true, "xterm");
        ASSERT_TRUE(c.wait_for("*>"));
        c.send("h1\r");
        ASSERT_TRUE(c.wait_for(announce_u));
        std::this_thread::sleep_for(30ms);
        c.send(key);
        ASSERT_TRUE(c.wait_for("*>"));
        std::this_thread::sleep_for(30ms);
        c.send("o1\r");
        EXPECT_TRUE(c.wait_for("new frequency offset: 1.000000MHz\r\n*>")) << c.output;
        c.send("q\r");
        EXPECT_EQ(c.wait_exit(), 0);
    }
}

// Function keys and modified arrows have no binding: they insert nothing,
// while Home still moves the cursor.
TEST(Editing, UnboundKeySequencesInsertNothing)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("00\x1b[H"); // Home: the cursor before the 00
    c.send("f\x1bOS\x1b[14~\x1b[1;5C\x1b[15~7\r");  // F4 (two forms), Ctrl-Right, F5
    EXPECT_TRUE(c.wait_for("new frequency: 700.000000MHz\r\n*>")) << c.output;
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

// History holds the 255 characters the command saw, not the longer line typed.
TEST(Editing, HistoryKeepsTheLineAsTheCommandSawIt)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("o1" + std::string(253, '0') + "99\r");  // the command sees o1 and 253 zeros: 1e253
    ASSERT_TRUE(c.wait_for("new frequency offset: "));
    ASSERT_TRUE(c.wait_for("MHz\r\n"));
    const size_t from = c.output.find("new frequency offset: ");
    const std::string message = c.output.substr(from, c.output.find("MHz\r\n", from) + 5 - from);
    EXPECT_EQ(message.size(), 22 + 253 + 7 + 5);  // %f of the double nearest 1e253, not of 1e255
    ASSERT_TRUE(c.wait_for("*>"));
    // Recalled and shortened by two: 1e251 from the 255 characters kept (from
    // the whole line typed it would be 1e253 again).
    c.send("\x1b[A\x7f\x7f\r");
    ASSERT_TRUE(c.wait_for("new frequency offset: "));
    ASSERT_TRUE(c.wait_for("MHz\r\n"));
    const size_t again = c.output.rfind("new frequency offset: ");
    const std::string shortened = c.output.substr(again, c.output.find("MHz\r\n", again) + 5 - again);
    EXPECT_LT(shortened.size(), message.size()) << shortened;
    c.send("q\r");
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(Editing, SignalAtTheEditingPromptRestoresTheTerminal)
{
    Child c(sim_u, true, "xterm");
    ASSERT_TRUE(c.wait_for("*>"));
    c.send("f7");  // half a line in the editor, which has the terminal in its own mode
    ASSERT_TRUE(c.wait_for("f7"));
    kill(c.pid_, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 128 + SIGTERM);
    const termios after = c.terminal();
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST(Editing, NoEscapeSequencesWhenInputIsAPipe)
{
    Child c(sim_u, false, "xterm");
    c.send("f700\n?\nq\n");
    c.close_input();
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(c.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(c.output.rfind("\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n*>new frequency: 700.000000MHz\n*>", 0),
              0u);
}

TEST(Pipe, HopTestRunsWhileTheWriterIsSilentAndTheNextLineEndsIt)
{
    Child c(sim_u, false);
    c.send("h1\n");
    ASSERT_TRUE(c.wait_for("frequency hop 650.000000MHz <-> 651.000000MHz...\n"));
    std::this_thread::sleep_for(200ms);
    c.send("f700\nq\n");
    c.close_input();
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(c.output, "\n** DDS/RENKU driver: SORVAN-1 driven TIRELK-U **\n\n*>"
                        "frequency hop 650.000000MHz <-> 651.000000MHz...\n"
                        "*>new frequency: 700.000000MHz\n*>");
    // 200 ms of 5 ms dwells: a good number of steps, alternating N 6500/6510.
    const auto frames = c.frames();
    int steps_6500 = 0, steps_6510 = 0;
    for (const test::Frame& f : frames) {
        steps_6500 += f.kind == test::Frame::pll && f.value == 0xB06524;
        steps_6510 += f.kind == test::Frame::pll && f.value == 0xB0652E;
    }
    EXPECT_GE(steps_6510, 5);
    EXPECT_GE(steps_6500, steps_6510);
    EXPECT_LE(steps_6500, steps_6510 + 1);
    expect_whole_frames(frames);
}

// Variant V prints nothing while the hop test runs: a console whose reader
// has gone (pipe or socket closed at the other end) still ends the test at
// its next cycle, and the program with status 1 at the prompt.
TEST(Pipe, HopTestEndsWhenTheConsoleReaderIsGone)
{
    for (bool socket : {false, true}) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, out) : pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            execl(sim_v.c_str(), sim_v.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        ASSERT_EQ(write(in[1], "h1\n", 3), 3);
        std::string seen;
        char buf[256];
        while (seen.find("...\n") == std::string::npos) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            seen.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(50ms);
        close(out[0]);
        int ws = 0;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (waitpid(pid, &ws, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        if (!WIFEXITED(ws) && !WIFSIGNALED(ws)) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            ADD_FAILURE() << "still running 3 s after its console went away (socket " << socket << ")";
        } else {
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << "socket " << socket;
        }
        close(in[1]);
    }
}

TEST(Pipe, SignalAtThePromptEndsWithItsStatus)
{
    Child c(sim_v, false);
    ASSERT_TRUE(c.wait_for("*>"));
    kill(c.pid_, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 128 + SIGTERM);
}

}  // namespace
}  // namespace tirelk

namespace tirelk {
namespace {

// `make run`'s wrapper: at a terminal the program is the foreground job with
// standard error elsewhere (no stop on terminal output from the background),
// and Ctrl-Z, again and again, never ends it.
TEST(MakeRun, WrapperKeepsTheProgramInTheForeground)
{
    const std::string err = test::temp_path("run-fg-err");
    test::PtyChild c("/bin/sh", {"-c", std::string("exec ") + RUN_FG + " " + TIRELKU_SIM + " --board 2>" + err},
                     "xterm");
    ASSERT_TRUE(c.read_until("*>")) << c.seen;
    for (const char* f : {"700", "701", "702"}) {
        ASSERT_TRUE(c.send(std::string("f") + f + "\r"));
        ASSERT_TRUE(c.read_until(std::string("new frequency: ") + f + ".000000MHz")) << c.seen;
        ASSERT_TRUE(c.read_until("*>"));
        ASSERT_TRUE(c.send("\x1a"));  // Ctrl-Z
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(c.pid, SIGCONT);  // as the shell's fg would (here the wrapper is the session's leader)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(c.send("q\r"));
    EXPECT_EQ(c.wait(), 0) << c.seen;
    const std::string board = test::read_file(err);
    EXPECT_EQ(std::count(board.begin(), board.end(), '\n'), 4) << board;  // a board line per re-tune
    std::remove(err.c_str());
}

}  // namespace
}  // namespace tirelk
