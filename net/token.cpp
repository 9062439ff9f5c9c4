// The panel's token, made or kept in a file.
#include "net/token.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirelk {

namespace {

// Owner bits only, so a file made here passes get_token's own check at the next start: 0600 & 077
// is 0. A umask can only take bits away.
constexpr mode_t token_file_mode = 0600;
constexpr mode_t others_bits = 077;  // group and others: nothing

// Explicit ranges, which no locale can widen. What make_token gives passes: 32 characters from 0-9
// and a-f.
bool token_text_ok(const std::string& t)
{
    return t.size() >= token_min && t.size() <= token_max && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
           });
}

// 128 random bits in hex; false when the kernel gives none.
bool make_token(std::string& token, std::string& error)
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        error = "cannot make a token: " + std::string(std::strerror(errno));
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    token.clear();
    for (const unsigned char b : bytes) {
        // High half first: the byte 0x3a gives "3a", so 16 bytes give 32 characters, exactly
        // token_min.
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return true;
}

bool make_token_file(const std::string& path, std::string& token, std::string& error)
{
    if (!make_token(token, error))
        return false;
    // Never over a file that appeared meanwhile, nor through a link.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, token_file_mode);
    if (fd < 0) {
        error = "cannot create token file '" + path + "': " + std::strerror(errno);
        return false;
    }
    const std::string line = token + "\n";
    // A short write counts as a failure too. errno is kept at once because close() below may
    // overwrite it.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int saved = errno;
    if (close(fd) != 0 || !written) {
        error = "cannot write token file '" + path + "': " + std::strerror(written ? errno : saved);
        // A file left half written would be read at the next start instead of a new one being
        // made.
        unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool get_token(const std::string& path, std::string& token, std::string& error)
{
    if (path.empty())
        return make_token(token, error);
    // Never blocking: a FIFO (or a device) would hold the start in open()
    // until something wrote to it, past SIGTERM. It is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only a missing file leads to a new one. A symbolic link fails with ELOOP under O_NOFOLLOW
    // and is reported below.
    if (fd < 0 && errno == ENOENT)
        return make_token_file(path, token, error);
    if (fd < 0) {
        error = "cannot open token file '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file examined is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "token file '" + path + "' is not a regular file";
        return false;
    }
    if ((st.st_mode & others_bits) != 0) {
        close(fd);
        error = "token file '" + path + "' must be a file only its owner may read and write (chmod 600)";
        return false;
    }
    // Room for the longest token, CR LF and one byte more: a longer file fills all 131 bytes,
    // keeps at least 129 after the trimming and is refused.
    char buf[token_max + 3];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // A failed read counts as an empty file, which the length check refuses.
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (!token_text_ok(text)) {
        error = "token file '" + path + "' holds no token: one line of 32 to 128 letters, digits, - or _";
        return false;
    }
    token = text;
    return true;
}

}  // namespace tirelk
