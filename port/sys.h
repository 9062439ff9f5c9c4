// The system calls the hardware port backends make, behind an interface so
// that tests can stand in for the kernel.
#pragma once

namespace tirelk {

struct Sys {
    virtual ~Sys() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int ioperm(unsigned long from, unsigned long num, int on) = 0;
    virtual unsigned char inb(unsigned short port) = 0;
    virtual void outb(unsigned char value, unsigned short port) = 0;
};

// The real kernel.
Sys& real_sys();

// A descriptor opened through a Sys, closed through it on every way out
// unless released to its new owner.
class SysFd {
public:
    SysFd(Sys& sys, int fd) : sys_(sys), fd_(fd) {}
    ~SysFd()
    {
        if (fd_ >= 0)
            sys_.close(fd_);
    }
    SysFd(const SysFd&) = delete;
    SysFd& operator=(const SysFd&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    Sys& sys_;
    int fd_;
};

}  // namespace tirelk
