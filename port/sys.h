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

}  // namespace tirelk
