// Signals that always land and recordings that never lie: the simulator
// programs with input that is always ready, output nobody reads, a terminal
// that hangs up, odd descriptors and files that cannot be written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "pty_child.h"
#include "recording_port.h"
#include "run_program.h"

namespace tirelk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string sim_u = TIRELKU_SIM;
const std::string sim_v = TIRELKV_SIM;

// A child whose descriptors the test sets up itself; setup runs in the child
// before exec.
struct Proc : test::ChildProcess {
    Proc(const std::string& program, const std::vector<std::string>& args, const std::function<void()>& setup)
    {
        start(program, args, setup);
    }
    // Exit status (128 + n after a signal), or -1 if still running after limit.
    int wait(std::chrono::milliseconds limit = 3000ms) { return ChildProcess::wait(limit); }
};

void redirect(int fd, int to)
{
    dup2(fd, to);
    close(fd);
}

// Every frame whole, the last access a completed transfer pulse, and the
// driven lines idle at the end (clock, DDS enable and transfer, PLL enable
// low).
void expect_clean_end(const std::string& trace_path, const std::string& what)
{
    const std::string text = test::read_file(trace_path);
    ASSERT_FALSE(text.empty()) << what;
    ASSERT_EQ(text.back(), '\n') << what << ": the trace ends inside a line";
    const std::vector<test::Access> log = test::read_trace(trace_path);
    const std::vector<test::Frame> frames = test::decode(log, 0);
    ASSERT_FALSE(frames.empty()) << what;
    for (const test::Frame& f : frames) {
        if (f.kind == test::Frame::pll) {
            EXPECT_TRUE(f.bits == 8 || f.bits == 16 || f.bits == 24) << what << ": " << to_string(f);
        }
        if (f.kind == test::Frame::dds) {
            EXPECT_EQ(f.bits, 32) << what;
        }
    }
    EXPECT_EQ(frames.back().kind, test::Frame::transfer) << what;
    uint8_t last = 0;
    for (const test::Access& a : log)
        if (a.op == 'w')
            last = a.value;
    EXPECT_EQ(last & 0x2E, 0) << what;
}

// The child's setup: standard input the read end of in, standard output
// dropped, standard error into err_path.
std::function<void()> with_input_pipe(const int (&in)[2], const std::string& err_path)
{
    return [&in, err_path] {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        redirect(open("/dev/null", O_WRONLY), 1);
        redirect(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    };
}

// A script of n lines that each re-tune (U: the PLL every other line).
std::string busy_script(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += i % 2 ? "f700\n" : "f700.5\nc48\n";
    return s;
}

std::string write_temp(const std::string& name, const std::string& text)
{
    const std::string path = test::temp_path(name);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

enum class Input { endless_pipe, long_file, dev_zero, silent_pipe };
enum class Output { read, stdout_blocked, stderr_blocked };

struct TimingCase {
    const char* name;
    Input in;
    Output out;
    int sig;
};

// The exit signals end the program within one command line or one hop-test
// cycle whatever its input and output do, with whole frames on the port.
TEST(SignalTiming, EveryCaseEndsPromptlyWithWholeFrames)
{
    const TimingCase cases[] = {
        {"always-ready pipe, TERM", Input::endless_pipe, Output::read, SIGTERM},
        {"always-ready pipe, INT", Input::endless_pipe, Output::read, SIGINT},
        {"long script file, HUP", Input::long_file, Output::read, SIGHUP},
        {"long script file, QUIT", Input::long_file, Output::read, SIGQUIT},
        {"/dev/zero, TERM", Input::dev_zero, Output::read, SIGTERM},
        {"stdout not read, TERM", Input::long_file, Output::stdout_blocked, SIGTERM},
        {"stdout not read, INT", Input::long_file, Output::stdout_blocked, SIGINT},
        {"stderr (--board) not read, TERM", Input::long_file, Output::stderr_blocked, SIGTERM},
        {"stderr (--board) not read, HUP", Input::long_file, Output::stderr_blocked, SIGHUP},
        {"always-ready pipe, USR1", Input::endless_pipe, Output::read, SIGUSR1},
        {"long script file, USR2", Input::long_file, Output::read, SIGUSR2},
        {"long script file, ALRM", Input::long_file, Output::read, SIGALRM},
        {"always-ready pipe, VTALRM", Input::endless_pipe, Output::read, SIGVTALRM},
        {"stdout not read, PROF", Input::long_file, Output::stdout_blocked, SIGPROF},
        {"hop test, real-time signal", Input::silent_pipe, Output::read, SIGRTMIN + 1},
    };
    signal(SIGPIPE, SIG_IGN);  // the feeder writes on after the program has gone
    // Enough help text to fill any pipe when nobody reads it.
    std::string script = busy_script(20000);
    for (int i = 0; i < 2000; ++i)
        script += "?\n";
    const std::string script_path = write_temp("sig-script", script);
    for (const TimingCase& c : cases) {
        const std::string trace = test::temp_path("sig-trace");
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        std::vector<std::string> args{"--trace", trace};
        if (c.out == Output::stderr_blocked)
            args.push_back("--board");
        Proc p(sim_u, args, [&] {
            if (c.in == Input::long_file)
                redirect(open(script_path.c_str(), O_RDONLY), 0);
            else if (c.in == Input::dev_zero)
                redirect(open("/dev/zero", O_RDONLY), 0);
            else
                dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
        });
        close(in[0]);
        close(out[1]);
        close(err[1]);
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            if (c.in == Input::silent_pipe) {
                const std::string h = "h1\n";
                (void)!write(in[1], h.data(), h.size());
                return;
            }
            if (c.in != Input::endless_pipe)
                return;
            const std::string chunk = busy_script(100);
            while (!stop && write(in[1], chunk.data(), chunk.size()) > 0) {
            }
        });
        // Reads what is to be read, for a while.
        auto drain = [&](std::chrono::milliseconds how_long) {
            const auto end = Clock::now() + how_long;
            char buf[65536];
            while (Clock::now() < end) {
                pollfd fds[2] = {{c.out == Output::stdout_blocked ? -1 : out[0], POLLIN, 0},
                                 {c.out == Output::stderr_blocked ? -1 : err[0], POLLIN, 0}};
                if (poll(fds, 2, 5) > 0)
                    for (const pollfd& f : fds)
                        if (f.fd >= 0 && (f.revents & POLLIN))
                            (void)!read(f.fd, buf, sizeof buf);
            }
        };
        // The program under way first (a loaded machine starts it late):
        // frames in the trace, or for /dev/zero its banner.
        const auto started_by = Clock::now() + 10s;
        struct stat st{};
        while (Clock::now() < started_by && c.in != Input::dev_zero &&
               !(stat(trace.c_str(), &st) == 0 && st.st_size > 0))
            drain(5ms);
        drain(150ms);
        kill(p.pid, c.sig);
        int status = -1;
        const auto end = Clock::now() + 3s;
        while (status < 0 && Clock::now() < end) {
            drain(5ms);
            status = p.wait(1ms);
        }
        stop = true;
        close(in[1]);
        feeder.join();
        close(out[0]);
        close(err[0]);
        EXPECT_EQ(status, 128 + c.sig) << c.name;
        if (c.in == Input::dev_zero)  // one endless line: nothing ever re-tunes
            EXPECT_EQ(test::read_file(trace), "") << c.name;
        else
            expect_clean_end(trace, c.name);
        std::remove(trace.c_str());
    }
    std::remove(script_path.c_str());
}

// The terminal's other side closes (a terminal window shut, an ssh link
// dropped): the program ends as SIGHUP ends it, wherever it is.
TEST(SignalTiming, TerminalHangUpEndsWith129)
{
    struct HangCase {
        const char* name;
        const char* term;
        const char* typed;  // before the hang-up
    };
    const HangCase cases[] = {
        {"at the prompt", "dumb", ""},        {"mid-line", "dumb", "f70"},
        {"in the hop test", "dumb", "h1\n"},  {"at the editing prompt", "xterm", ""},
        {"mid-line, editing", "xterm", "f7"}, {"in the hop test, editing", "xterm", "h1\r"},
    };
    for (const HangCase& c : cases) {
        const std::string trace = test::temp_path("hup-trace");
        test::PtyChild p(sim_u, {"--trace", trace}, c.term);
        ASSERT_TRUE(p.read_until("*>")) << c.name;
        // A first line, so that the trace holds frames.
        ASSERT_TRUE(p.send("f700\r"));
        ASSERT_TRUE(p.read_until("700.000000MHz")) << c.name;
        ASSERT_TRUE(p.read_until("*>")) << c.name;
        const std::string typed = c.typed;
        if (!typed.empty()) {
            ASSERT_TRUE(p.send(typed));
            p.read_until(typed[0] == 'h' ? "..." : typed.substr(0, 2));
            std::this_thread::sleep_for(30ms);
        }
        p.hang_up();
        EXPECT_EQ(p.wait(), 128 + SIGHUP) << c.name;
        expect_clean_end(trace, c.name);
        std::remove(trace.c_str());
    }
}

// A burst typed (or pasted) while the hop test runs, with line editing: the
// key that ends the test starts the next line, the rest is typed ahead and
// dropped, as with plain input.
TEST(SignalTiming, BurstTypedDuringTheHopTestRunsOnlyItsFirstLine)
{
    for (const char* term : {"dumb", "xterm"}) {
        test::PtyChild p(sim_u, {}, term);
        ASSERT_TRUE(p.read_until("*>", 10000ms)) << term;
        p.pump(100ms);
        ASSERT_TRUE(p.send("h1\r"));
        ASSERT_TRUE(p.read_until("frequency hop", 10000ms)) << term;
        p.pump(100ms);
        ASSERT_TRUE(p.send("f700\rf800\rq\r"));
        p.pump(300ms);
        EXPECT_NE(p.seen.find("new frequency: 700.000000MHz"), std::string::npos) << term << p.seen;
        EXPECT_EQ(p.seen.find("new frequency: 800.000000MHz"), std::string::npos) << term;
        EXPECT_EQ(p.wait(50ms), -1) << term << ": the q of the burst quit";
        ASSERT_TRUE(p.send("q\r"));
        EXPECT_EQ(p.wait(), 0) << term;
    }
}

// --- recordings

TEST(Recordings, TraceAndVcdOnOneFileAreRefused)
{
    const std::string path = test::temp_path("same");
    const std::string link = test::temp_path("same-link");
    std::remove(path.c_str());
    std::remove(link.c_str());
    ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--trace", path, "--vcd", path}, {"--trace", path, "--vcd", link}, {"--vcd", link, "--trace", path}};
    for (const auto& args : cases) {
        const test::Outcome o = test::run_program(sim_u, args, "f700\nq\n");
        EXPECT_EQ(o.status, 2) << args[3];
        EXPECT_EQ(o.out, "") << args[3];
        EXPECT_NE(o.err.find("--trace and --vcd name the same file"), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    std::remove(link.c_str());
    std::remove(path.c_str());
}

// A closed standard descriptor is never taken over by a recording: the
// console neither writes into the trace nor reads from it.
TEST(Recordings, ClosedStandardDescriptorsAreNotReused)
{
    struct ClosedCase {
        int fd;
        int status;  // closed output ends with 1 at the first prompt; closed input is a read error
    };
    const std::string script = write_temp("closed-script", "f700\n?\nq\n");
    for (const ClosedCase& c : {ClosedCase{1, 1}, ClosedCase{2, 0}, ClosedCase{0, 1}}) {
        const std::string trace = test::temp_path("closed-trace");
        const std::string vcd = test::temp_path("closed-vcd");
        const std::string err_path = test::temp_path("closed-err");
        Proc p(sim_u, {"--trace", trace, "--vcd", vcd, "--board"}, [&] {
            redirect(open(script.c_str(), O_RDONLY), 0);
            redirect(open("/dev/null", O_WRONLY), 1);
            if (c.fd != 2)
                redirect(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            close(c.fd);
        });
        EXPECT_EQ(p.wait(), c.status) << "fd " << c.fd;
        const std::string text = test::read_file(trace);
        std::istringstream lines(text);
        std::string line;
        const std::regex form("[0-9]+ [rw] [0-9a-f]{2}");
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, form)) << "fd " << c.fd << ": " << line;
        }
        EXPECT_EQ(test::read_file(vcd).rfind("$version", 0), 0u) << "fd " << c.fd;
        if (c.fd == 0) {
            EXPECT_NE(test::read_file(err_path).find("error reading the console"), std::string::npos);
        }
        for (const std::string& f : {trace, vcd, err_path})
            std::remove(f.c_str());
    }
    std::remove(script.c_str());
}

// A command line that is refused leaves the files it names as they were: an
// existing trace keeps its content, a new one is not left behind.
TEST(Recordings, RefusedCommandLineLeavesFilesAlone)
{
    const std::string kept = write_temp("kept-trace", "precious\n");
    const std::string fresh = test::temp_path("fresh-trace");
    std::remove(fresh.c_str());
    // A port in use, for the network case.
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    for (const std::string& trace : {kept, fresh}) {
        const std::vector<std::vector<std::string>> refused = {
            {"--trace", trace, "--vcd", trace},
            {"--trace", trace, "--vcd", "/nonexistent/dir/w.vcd"},
            {"--trace", trace, "--rigctl", port},
            {"--vcd", trace, "--scpi", port},
            {"--trace", trace, "--port-init", "zz"},
        };
        for (const auto& args : refused) {
            const test::Outcome o = test::run_program(sim_u, args, "f700\nq\n");
            EXPECT_EQ(o.status, 2) << args[2] << " " << args[3];
            EXPECT_EQ(o.out, "");
            if (trace == kept)
                EXPECT_EQ(test::read_file(kept), "precious\n") << args[2] << " " << args[3];
            else
                EXPECT_NE(access(fresh.c_str(), F_OK), 0) << args[2] << " " << args[3] << ": left behind";
        }
    }
    close(busy);
    // A run that goes ahead replaces the old content.
    const test::Outcome ok = test::run_program(sim_u, {"--trace", kept}, "f700\nq\n");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(test::read_file(kept).find("precious"), std::string::npos);
    EXPECT_FALSE(test::read_trace(kept).empty());
    std::remove(kept.c_str());
    // Devices are no files to mix up: both recordings may go to /dev/null.
    const test::Outcome null = test::run_program(sim_u, {"--trace", "/dev/null", "--vcd", "/dev/null"}, "f700\nq\n");
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_EQ(null.err, "");
}

// A recording on a pipe nobody reads holds no exit signal off; the lost
// part is reported.
TEST(Recordings, UnreadRecordingPipeHoldsNoSignal)
{
    const std::string script = write_temp("fifo-script", busy_script(20000));
    for (const char* opt : {"--trace", "--vcd"}) {
        const std::string fifo = test::temp_path("rec-fifo");
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
        ASSERT_GE(reader, 0);
        const std::string err_path = test::temp_path("fifo-err");
        Proc p(sim_u, {opt, fifo}, [&] {
            redirect(open(script.c_str(), O_RDONLY), 0);
            redirect(open("/dev/null", O_WRONLY), 1);
            redirect(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        });
        // Until the pipe is about full (it polls writable with PIPE_BUF bytes
        // free; a loaded machine may take its time).
        const auto full_by = Clock::now() + 10s;
        for (int queued = 0; Clock::now() < full_by && queued < 60000;
             std::this_thread::sleep_for(5ms))
            ioctl(reader, FIONREAD, &queued);
        std::this_thread::sleep_for(100ms);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 128 + SIGTERM) << opt << ": the signal was held off";
        EXPECT_NE(test::read_file(err_path).find("file '" + fifo + "' failed"), std::string::npos)
            << opt << ": " << test::read_file(err_path);
        close(reader);
        std::remove(fifo.c_str());
        std::remove(err_path.c_str());
    }
    std::remove(script.c_str());
}

// A full disk under a recording is reported with its own error, also when
// it fills during a long hop test (no wait flushes there but the key poll).
TEST(Recordings, FullDiskKeepsItsError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string dir = test::temp_path("small-fs");
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    for (const char* opt : {"--trace", "--vcd"}) {
        const std::string file = dir + "/rec";
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const std::string err_path = test::temp_path("small-err");
        Proc p(sim_u, {opt, file}, with_input_pipe(in, err_path));
        close(in[0]);
        ASSERT_EQ(write(in[1], "h1\n", 3), 3);  // some 400 KB of trace a second
        // Until the file system is full (a loaded machine may take its time).
        const auto full_by = Clock::now() + 15s;
        for (struct statvfs fs{}; Clock::now() < full_by && statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail > 0;)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 128 + SIGTERM) << opt;
        close(in[1]);
        EXPECT_NE(test::read_file(err_path).find("failed: No space left on device"), std::string::npos)
            << opt << ": " << test::read_file(err_path);
        std::remove(file.c_str());
        std::remove(err_path.c_str());
    }
    umount(dir.c_str());
    rmdir(dir.c_str());
}

// A recording that cannot be written is reported on every way out: at the
// end of input, after q, and when a signal ends the run.
TEST(Recordings, WriteFailuresAreReportedOnEveryWayOut)
{
    for (const char* opt : {"--trace", "--vcd"}) {
        const test::Outcome o = test::run_program(sim_u, {opt, "/dev/full"}, "f700\nq\n");
        EXPECT_EQ(o.status, 1) << opt;
        EXPECT_NE(o.err.find("file '/dev/full' failed: No space left on device"), std::string::npos) << o.err;

        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const std::string err_path = test::temp_path("full-err");
        Proc p(sim_u, {opt, "/dev/full"}, with_input_pipe(in, err_path));
        close(in[0]);
        ASSERT_EQ(write(in[1], "f700\nh1\n", 8), 8);
        std::this_thread::sleep_for(100ms);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 128 + SIGTERM) << opt;
        close(in[1]);
        EXPECT_NE(test::read_file(err_path).find("failed: No space left on device"), std::string::npos) << opt;
        std::remove(err_path.c_str());
    }
}

// A non-blocking standard output with a slow reader: the program waits for
// room instead of taking EAGAIN for a reader that went away.
TEST(Recordings, NonBlockingStdoutWithASlowReaderGetsEverything)
{
    std::string script;
    for (int i = 0; i < 400; ++i)
        script += "?\n";
    script += "q\n";
    const std::string script_path = write_temp("nb-script", script);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Proc p(sim_v, {}, [&] {
        redirect(open(script_path.c_str(), O_RDONLY), 0);
        dup2(out[1], 1);
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        close(out[0]);
        close(out[1]);
    });
    close(out[1]);
    std::string got;
    char buf[512];
    for (;;) {
        std::this_thread::sleep_for(100us);
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    EXPECT_EQ(p.wait(), 0);
    const test::Outcome whole = test::run_program(sim_v, {}, script);
    EXPECT_GT(got.size(), 65536u);
    EXPECT_EQ(got, whole.out);
    std::remove(script_path.c_str());
}

// What a recording says, without its time stamps: a trace line as "w 05"
// (a line that is not one whole record is kept as it came, marked), a VCD
// without its "#" lines.
bool is_trace_record(const std::string& line)
{
    const size_t sp = line.find(' ');
    if (sp == 0 || sp == std::string::npos || line.size() != sp + 5)
        return false;
    for (size_t i = 0; i < sp; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return false;
    return (line[sp + 1] == 'r' || line[sp + 1] == 'w') && line[sp + 2] == ' ' &&
           std::isxdigit(static_cast<unsigned char>(line[sp + 3])) &&
           std::isxdigit(static_cast<unsigned char>(line[sp + 4]));
}

std::string untimed(const std::string& text, bool vcd)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (vcd) {
            if (line.empty() || line[0] != '#')
                out += line + "\n";
        } else {
            out += is_trace_record(line) ? line.substr(line.find(' ') + 1) + "\n" : "MALFORMED[" + line + "]\n";
        }
    }
    if (!text.empty() && text.back() != '\n')
        out += "UNTERMINATED\n";
    return out;
}

// A recording into a pipe that is read slowly holds every record, whole and
// in order, with a network port open or not: its wait for room serves the
// network, and nothing served may write into the middle of it.
TEST(Recordings, SlowlyReadPipeGetsWholeRecordsInOrder)
{
    std::string script;
    for (int i = 0; i < 300; ++i)
        script += i % 3 ? "f700." + std::to_string(i) + "\n" : "c48\n";
    script += "q\n";
    const std::string script_path = write_temp("slow-script", script);
    for (const char* opt : {"--trace", "--vcd"}) {
        const bool vcd = std::string(opt) == "--vcd";
        const std::string file = test::temp_path("slow-ref");
        const test::Outcome ref = test::run_program(sim_u, {opt, file}, script);
        ASSERT_EQ(ref.status, 0) << ref.err;
        const std::string whole = test::read_file(file);
        const std::string want = untimed(whole, vcd);
        std::remove(file.c_str());
        for (bool network : {false, true}) {
            const std::string what = std::string(opt) + (network ? " with --rigctl" : "");
            const std::string fifo = test::temp_path("slow-fifo");
            std::remove(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const std::string err_path = test::temp_path("slow-err");
            std::vector<std::string> args{opt, fifo};
            if (network)
                args.insert(args.end(), {"--rigctl", "127.0.0.1:0", "--scpi", "127.0.0.1:0"});
            Proc p(sim_u, args, [&] {
                redirect(open(script_path.c_str(), O_RDONLY), 0);
                redirect(open("/dev/null", O_WRONLY), 1);
                redirect(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            });
            const int reader = open(fifo.c_str(), O_RDONLY);
            ASSERT_GE(reader, 0);
            std::string got;
            char buf[1024];
            for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) {
                got.append(buf, static_cast<size_t>(n));
                std::this_thread::sleep_for(200us);
                if (got.size() > 4 * whole.size()) {
                    ADD_FAILURE() << what << ": far more recorded than the run made";
                    break;
                }
            }
            close(reader);
            EXPECT_EQ(p.wait(20000ms), 0) << what << ": " << test::read_file(err_path);
            // Compared here, not by gtest: its diff of two long texts takes
            // memory by the square of their lengths.
            const std::string have = untimed(got, vcd);
            size_t at = 0;
            while (at < have.size() && at < want.size() && have[at] == want[at])
                ++at;
            const size_t from = want.rfind('\n', at == 0 ? 0 : at - 1);
            const size_t line_at = from == std::string::npos ? 0 : from + 1;
            EXPECT_TRUE(have == want) << what << ": " << have.size() << " bytes of records, " << want.size()
                                      << " made; they part at\n" << have.substr(line_at, 120) << "\ninstead of\n"
                                      << want.substr(line_at, 120) << "\n"
                                      << std::count(have.begin(), have.end(), 'M') << " malformed lines";
            std::remove(fifo.c_str());
            std::remove(err_path.c_str());
        }
    }
    std::remove(script_path.c_str());
}

// Timestamps of a VCD ("#<ns>" lines).
std::vector<long long> vcd_stamps(const std::string& text)
{
    std::vector<long long> t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '#')
            t.push_back(std::stoll(line.substr(1)));
    return t;
}

// A hop test without dwell (R 1: writes back to back) does not push the
// waveform's clock ahead so far that the dwells after it vanish.
TEST(Recordings, VcdKeepsDwellsAfterABurstWithoutDwell)
{
    const std::string vcd = test::temp_path("burst.vcd");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    Proc p(sim_v, {"--vcd", vcd}, [&] {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        redirect(open("/dev/null", O_WRONLY), 1);
    });
    close(in[0]);
    auto send = [&](const std::string& s) { ASSERT_EQ(write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
    send("f700\nr1\nh20\n");  // dwell 1 / 10.7 / 2 ms: none
    std::this_thread::sleep_for(300ms);
    send("r45\nh1\n");  // dwell 45 / 10.7 / 2 ms: 2 ms
    std::this_thread::sleep_for(200ms);
    send("q\n");
    close(in[1]);
    ASSERT_EQ(p.wait(), 0);
    const std::vector<long long> t = vcd_stamps(test::read_file(vcd));
    std::remove(vcd.c_str());
    ASSERT_GT(t.size(), 1000u);
    int dwells = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_GE(t[i] - t[i - 1], 1000) << i;
        dwells += t[i] - t[i - 1] >= 1900000;
    }
    // About 100 dwells of 2 ms in the second test; none in the first.
    EXPECT_GT(dwells, 30);
}

}  // namespace
}  // namespace tirelk
