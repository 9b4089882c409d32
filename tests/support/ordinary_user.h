// Running a piece of a test as an ordinary user, for the rules that
// permission bits make (which don't bind root).
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

// Who an ordinary user is for these tests: "nobody" when the tests run as
// root (as CI does, where permission bits wouldn't bind), else the tester.
struct OrdinaryUser {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    bool drop = false;
};

inline OrdinaryUser TheOrdinaryUser() {
    OrdinaryUser user;
    if (::getuid() != 0) return user;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "no user nobody to run as";
        return user;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    user.drop = true;
    return user;
}

// In a forked child, before exec: only async-signal-safe calls.
inline bool BecomeOrdinaryUser(const OrdinaryUser& user) {
    if (!user.drop) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// A copy of the program at path that any user can run: the build folder may
// sit where only its owner can reach (a checkout under /root). Made once per
// test process, in a folder of its own under /tmp, removed at exit.
std::string ProgramForOthers(const std::string& path);
