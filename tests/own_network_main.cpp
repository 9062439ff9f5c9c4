// The main of a test binary whose tests run in a network namespace of
// their own: loopback, and a veth pair with 192.0.2.1/24 (TEST-NET-1) on
// its first end, so that ports a test opens on 0.0.0.0, port 111 among
// them, and the broadcasts and multicasts of discovery stay inside it;
// and in a mount namespace with a /run of its own, where a test's private
// D-Bus and avahi-daemon keep their sockets. As root the namespaces are
// made directly; otherwise in a user namespace that maps this user to its
// root (and the avahi user to it too, so that the daemon can own its
// runtime directory). A run where neither can be made fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <algorithm>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "run_program.h"

namespace {

bool write_file(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string enter_own_network()
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    bool user_namespace = false;
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("no network namespace can be made here: ") + std::strerror(errno);
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return std::string("cannot map the user namespace: ") + std::strerror(errno);
        user_namespace = true;
    }
    // Nothing mounted here reaches the namespace it came from. In a chroot
    // "/" is no mount point (EINVAL): the mounts below stay where the
    // chroot's namespace keeps them (a fresh root's is private already), and
    // they are made in the chroot's own /run and /etc.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && errno != EINVAL)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
        return std::string("cannot mount a /run of its own: ") + std::strerror(errno);
    // The daemons' users as the tests run them: rpcbind's _rpc (its
    // package is unpacked, not installed) as root, and in a user namespace
    // avahi as its root too, so that it can own its runtime directory.
    for (const char* file : {"passwd", "group"}) {
        const bool passwd = file == std::string("passwd");
        const std::string text = tirelk::test::read_file(std::string("/etc/") + file);
        std::string mapped;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (user_namespace && line.rfind("avahi:", 0) == 0) {
                // avahi:x:UID:GID:... (passwd) or avahi:x:GID:... (group): 0.
                const size_t id = line.find(':', 6) + 1;
                size_t stop = line.find(':', id);
                if (passwd)
                    stop = line.find(':', stop + 1);
                line = line.substr(0, id) + (passwd ? "0:0" : "0") + line.substr(stop);
            }
            if (line.rfind("_rpc:", 0) != 0)
                mapped += line + "\n";
            at = end + 1;
        }
        mapped += passwd ? "_rpc:x:0:0:rpcbind:/run/rpcbind:/usr/sbin/nologin\n" : "_rpc:x:0:\n";
        const std::string copy = std::string("/run/") + file;
        const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, mapped.data(), mapped.size()) != static_cast<ssize_t>(mapped.size()) || close(fd) != 0 ||
            mount(copy.c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot give the daemons their users: ") + std::strerror(errno);
    }
    if (user_namespace)
        setenv("TIRELK_USER_NAMESPACE", "1", 1);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
    if (fd >= 0)
        close(fd);
    if (!up)
        return std::string("cannot bring loopback up: ") + std::strerror(errno);
    // iproute2's ip: /sbin before the merged /usr, /usr/sbin after it.
    std::string ip = "/usr/sbin/ip";
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(path, X_OK) == 0) {
            ip = path;
            break;
        }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "add", "lab0", "type", "veth", "peer", "name", "lab1"},
          {"addr", "add", "192.0.2.1/24", "brd", "+", "dev", "lab0"},
          {"link", "set", "lab0", "up"},
          {"link", "set", "lab1", "up"}}) {
        const tirelk::test::Outcome o = tirelk::test::run_program(ip, args, "");
        if (o.status != 0)
            return "ip " + args[0] + " " + args[1] + " failed (make test installs iproute2): " + o.err;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no namespace.
    if (!testing::GTEST_FLAG(list_tests)) {
        if (const std::string why = enter_own_network(); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
