// Dropping set-user-ID privileges for good once the port is open.
#include "process/privileges.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tirelk {

bool drop_privileges(std::string& why)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid == geteuid() && gid == getegid())
        return true;
    // Group first: once the user ID is dropped the group can no longer change.
    // The supplementary groups are the invoking user's already.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        why = std::string("cannot drop the set-user-ID privileges: ") + std::strerror(errno);
        return false;
    }
    if (setuid(0) == 0 && uid != 0) {
        why = "privileges came back after dropping them";
        return false;
    }
    return true;
}

}  // namespace tirelk
