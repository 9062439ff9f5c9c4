// Runs a program with the given standard input and collects what it prints.
#pragma once

#include <string>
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
