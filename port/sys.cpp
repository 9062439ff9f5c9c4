// Sys on the real kernel.
#include "port/sys.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace tirelk {

namespace {

struct RealSys : Sys {
    // Never on descriptors 0-2: with standard output closed, console text
    // would otherwise go to the port device.
    int open(const char* path, int flags) override
    {
        int fd = ::open(path, flags);
        if (fd >= 0 && fd <= 2) {
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = high;
        }
        return fd;
    }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
#if defined(__x86_64__) || defined(__i386__)
    int ioperm(unsigned long from, unsigned long num, int on) override { return ::ioperm(from, num, on); }
    // glibc's order: value first, port second.
    unsigned char inb(unsigned short port) override { return ::inb(port); }
    void outb(unsigned char value, unsigned short port) override { ::outb(value, port); }
#else
    int ioperm(unsigned long, unsigned long, int) override
    {
        errno = ENOSYS;
        return -1;
    }
    unsigned char inb(unsigned short) override { return 0xFF; }
    void outb(unsigned char, unsigned short) override {}
#endif
};

}  // namespace

Sys& real_sys()
{
    static RealSys sys;
    return sys;
}

}  // namespace tirelk
