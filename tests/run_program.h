// Runs a program with the given standard input and collects what it prints.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tirelk::test {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// stdin is written whole and then closed.
Outcome run_program(const std::string& path, const std::vector<std::string>& args, const std::string& stdin_text);

// In a forked child: runs path with args (argv[0] is path), or exits 127.
[[noreturn]] void exec_program(const std::string& path, const std::vector<std::string>& args);

// One child process of a test: forked, set up in the child (its
// descriptors), then the program exec'd; killed and reaped when destroyed
// while it still runs. Every harness that starts a program holds one.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    void start(const std::string& program, const std::vector<std::string>& args, const std::function<void()>& setup);
    // A child started otherwise (forkpty).
    void adopt(pid_t child) { pid = child; }
    // Its exit status (128 + n after a signal), or -1 while it still runs
    // after limit; between runs between two looks.
    int wait(std::chrono::milliseconds limit, const std::function<void()>& between = {});
    // As wait, but killed at the limit: always a status.
    int finish(std::chrono::milliseconds limit, const std::function<void()>& between = {});

    pid_t pid = -1;
    int status = -1;
};

std::string temp_path(const std::string& name);

// One run of a guest harness (tests/guest/*-run.sh): the environment's
// GUEST_CACHE and env entries, then bash HARNESS DIR before... SCRIPT
// after..., with the script's text written to a file. DIR holds what the
// harness collected beyond the program's status and output (read here); the
// caller reads the rest and removes it. A harness that fails (a guest that
// cannot boot) is a failed expectation, with its output.
struct GuestRun {
    bool ok = false;
    std::string dir;
    int rc = -1;
    std::string out, err;
};
GuestRun run_guest_harness(const std::string& harness, const std::string& cache, const std::string& name,
                           const std::vector<std::string>& env, const std::vector<std::string>& before,
                           const std::string& script, const std::vector<std::string>& after);
std::string read_file(const std::string& path);

}  // namespace tirelk::test
