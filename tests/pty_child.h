// A program under a pseudo-terminal, for the tests that need a real
// terminal: what it prints is collected from the terminal's other side.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tirelk::test {

class PtyChild {
public:
    // Starts program with args, TERM set to term.
    PtyChild(const std::string& program, const std::vector<std::string>& args, const char* term);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    // Reads until what has been printed (or the time is up).
    bool read_until(const std::string& what, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Reads whatever comes for that long.
    void pump(std::chrono::milliseconds how_long);
    bool send(const std::string& keys);
    // Closes the terminal's other side: the program's terminal hangs up.
    void hang_up();
    // Exit status (128 + n after a signal), -1 if still running after limit.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

    pid_t pid = -1;
    std::string seen;

private:
    int master_ = -1;
    int status_ = -1;
};

}  // namespace tirelk::test
