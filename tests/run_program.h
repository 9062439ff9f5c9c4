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
std::string read_file(const std::string& path);

}  // namespace tirelk::test
