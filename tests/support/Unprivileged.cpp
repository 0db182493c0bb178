/*
 * Repeats the running test as an unprivileged user by forking, dropping root and executing the
 * same binary with a filter for that one test. The child's standard output comes back through a
 * pipe, is read to its end and is then printed by the parent. Success needs both exit status 0 and
 * the test's OK line in that output.
 */
#include "Unprivileged.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    // -1 means nothing to close, as after the parent hands over its write end below.
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

::testing::AssertionResult runCurrentTestUnprivileged() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return ::testing::AssertionFailure() << "not inside a test";
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();

    // Everything the child needs is made before the fork: after it, only system calls.
    Fd program{::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)};
    if (program.fd < 0)
        return ::testing::AssertionFailure() << "cannot open /proc/self/exe";
    std::string self = "unprivileged-test";
    std::string filter = "--gtest_filter=" + name;
    // Points into the two strings above, which must stay unchanged until the exec.
    char* argv[] = {self.data(), filter.data(), nullptr};
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << "no pipe";
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "cannot fork";
    if (child == 0) {
        const gid_t id = kUnprivilegedId;
        // Groups go first, since changing them needs the root that setuid gives up; setuid(0) must
        // then fail, proving root cannot be regained. The dup2 copy lacks close-on-exec, so
        // standard output survives the exec.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0 ||
            ::setuid(0) == 0 || ::dup2(writeEnd.fd, STDOUT_FILENO) < 0 || ::chdir("/") != 0)
            ::_exit(126);
        ::fexecve(program.fd, argv, environ);
        ::_exit(127);
    }
    ::close(std::exchange(writeEnd.fd, -1));

    // Reading ends only when no write end is open, hence the close above. Waiting first could hang
    // on a child blocked by a full pipe.
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, std::size_t(n));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);

    // The message shows the raw wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure()
               << "the unprivileged run of " << name << " failed (status " << status << ")";
    // A run that matched no test, or skipped it, also ends with status 0.
    if (output.find("[       OK ] " + name) == std::string::npos)
        return ::testing::AssertionFailure() << "the unprivileged run did not pass " << name;
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
