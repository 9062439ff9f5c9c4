// Recording files: created away from descriptors 0-2, with write failures
// kept and reported once on whatever way the program ends.
#include "sim/recording_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirelk {

std::unique_ptr<RecordingFile> RecordingFile::create(const char* what, const std::string& path,
                                                     std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        fd = high;
    }
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        error = std::string("cannot create ") + what + " file '" + path + "': " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // Large buffer: written at port speed, flushed whenever the program waits
    // for input.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return std::unique_ptr<RecordingFile>(new RecordingFile(what, path, f));
}

RecordingFile::RecordingFile(const char* what, std::string path, std::FILE* file)
    : what_(what), path_(std::move(path)), file_(file)
{
}

RecordingFile::~RecordingFile() { std::fclose(file_); }

bool RecordingFile::is(const std::string& path) const
{
    struct stat mine{}, other{};
    return fstat(fileno(file_), &mine) == 0 && stat(path.c_str(), &other) == 0 && mine.st_dev == other.st_dev &&
           mine.st_ino == other.st_ino;
}

void RecordingFile::flush()
{
    if (std::fflush(file_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
}

bool RecordingFile::check(const std::string& program)
{
    flush();
    if (std::ferror(file_) && error_ == 0)
        error_ = EIO;
    if (error_ == 0)
        return true;
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "%s: writing the %s file '%s' failed: %s\n", program.c_str(), what_, path_.c_str(),
                     std::strerror(error_));
    }
    return false;
}

}  // namespace tirelk
