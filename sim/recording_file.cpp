// Recording files: opened away from descriptors 0-2, emptied only once the
// run goes ahead, written with the exit signals let in while they wait for
// room, with write failures kept (with their errno) and reported once on
// whatever way the program ends.
#include "sim/recording_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirelk {

namespace {

int open_above_standard_streams(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = high;
    }
    return fd;
}

}  // namespace

std::unique_ptr<RecordingFile> RecordingFile::open(const char* what, const std::string& path, std::string& error)
{
    // Created here only if it did not exist, so that a refused run can tell
    // what to remove again.
    bool created = true;
    int fd = open_above_standard_streams(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open_above_standard_streams(path, O_WRONLY | O_CREAT);
    }
    if (fd < 0) {
        error = std::string("cannot create ") + what + " file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    auto* out = new GuardedOut(fd, true);
    out->owned_by_stream = true;
    // A set served while it waits for room would record into its middle.
    out->holds_sets = true;
    // Large buffer: written at port speed, flushed whenever the program waits.
    std::FILE* f = open_guarded_stream(out, _IOFBF, 1 << 16);
    if (!f) {
        error = std::string("cannot create ") + what + " file '" + path + "': " + std::strerror(errno);
        delete out;
        ::close(fd);
        if (created)
            ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<RecordingFile>(new RecordingFile(what, path, created, out, f));
}

RecordingFile::RecordingFile(const char* what, std::string path, bool created, GuardedOut* out, std::FILE* file)
    : what_(what), path_(std::move(path)), created_(created), out_(out), file_(file)
{
}

RecordingFile::~RecordingFile() { std::fclose(file_); }

bool RecordingFile::same_file(const RecordingFile& other) const
{
    struct stat mine{}, theirs{};
    return fstat(out_->fd, &mine) == 0 && fstat(other.out_->fd, &theirs) == 0 && S_ISREG(mine.st_mode) &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void RecordingFile::start()
{
    struct stat st{};
    if (fstat(out_->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(out_->fd, 0) != 0 &&
        out_->error == 0)
        out_->error = errno;
}

void RecordingFile::discard()
{
    out_->discard = true;
    if (created_) {
        ::unlink(path_.c_str());
        created_ = false;
    }
}

void RecordingFile::flush()
{
    // Called from a wait inside the stream's own write (its reader is slow):
    // the write under way carries on once there is room.
    if (out_->in_write)
        return;
    if (std::fflush(file_) != 0 && out_->error == 0)
        out_->error = errno != 0 ? errno : EIO;
}

bool RecordingFile::check(const std::string& program)
{
    flush();
    if (std::ferror(file_) && out_->error == 0)
        out_->error = EIO;
    if (out_->error == 0 || out_->discard)
        return true;
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "%s: writing the %s file '%s' failed: %s\n", program.c_str(), what_, path_.c_str(),
                     std::strerror(out_->error));
    }
    return false;
}

}  // namespace tirelk
