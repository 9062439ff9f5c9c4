// The saved setups' files.
#include "app/setup_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirelk {

namespace {

// load_setup refuses a larger file before it sets aside memory for it.
constexpr size_t setup_file_max = 4096;  // a setup is a few short lines
constexpr mode_t setup_file_mode = 0644;

std::string setup_path(const std::string& dir, unsigned n) { return dir + "/setup-" + std::to_string(n); }

bool write_all(int fd, const std::string& text)
{
    // write may take only part of the text, so at moves on by what was taken and the rest is
    // offered again; an interrupted call is simply repeated.
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t w = write(fd, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool setup_dir_ok(const std::string& dir, std::string& error)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(dir.c_str(), &st) != 0) {
        error = "cannot use state directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "state directory '" + dir + "' is not a directory";
        return false;
    }
    return true;
}

bool store_setup(const std::string& dir, unsigned n, const std::vector<std::string>& lines, std::string& error)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    const std::string path = setup_path(dir, n);
    // In the same directory, because rename cannot cross file systems. One left by an interrupted
    // run is emptied and used again.
    const std::string temp = dir + "/.setup-" + std::to_string(n) + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, setup_file_mode);
    if (fd < 0) {
        error = "cannot write '" + temp + "': " + std::strerror(errno);
        return false;
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the new
    // name on an incomplete file.
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    const int saved = errno;
    // close stands first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(ok ? errno : saved);
        unlink(temp.c_str());
        return false;
    }
    // The rename itself on the disk.
    if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        fsync(d);
        close(d);
    }
    return true;
}

bool load_setup(const std::string& dir, unsigned n, std::vector<std::string>& lines)
{
    // O_NONBLOCK keeps a FIFO of this name from blocking the open; the regular file test below
    // then turns it away.
    const int fd = open(setup_path(dir, n).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<size_t>(st.st_size) <= setup_file_max) {
        text.resize(static_cast<size_t>(st.st_size));
        // A short read or an error empties the text, which ends as false below.
        if (read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            text.clear();
    }
    close(fd);
    lines.clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // Every line must end in a newline: "a\nb" leaves start at 2 of 3 and is refused. lines then
    // already holds "a", so callers must go by the result.
    return !lines.empty() && start == text.size();
}

}  // namespace tirelk
