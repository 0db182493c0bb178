#pragma once
// For tests whose point is a permission that root would override (an unwritable or an
// unreadable folder): as root, the test runs once more in a child process that has
// dropped to the unprivileged user 65534, and its result is the child's.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support {

constexpr uid_t kUnprivilegedId = 65534; // nobody/nogroup

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Runs the current test again, alone, in a child of this test program that has given
// up root for uid and gid 65534 and no supplementary groups. Success when the child
// ran it and it passed; its output is passed on. The child makes its own fixtures,
// so they belong to the unprivileged user; it sees the same environment (DISPLAY too).
::testing::AssertionResult runCurrentTestUnprivileged();

} // namespace testing_support
