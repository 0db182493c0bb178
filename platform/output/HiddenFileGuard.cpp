#include "platform/output/HiddenFileGuard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::hiddenfile {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The guard's state, shared with the handler, which may run on any thread. A signal
// that ends the program is kept in the state itself (kEnding + its number), so that the
// thread making the file reads it together with the news that it came.
enum : int { kFree = 0, kOpening = 1, kHeld = 2, kEnding = 1000 };
std::atomic<int> state{kFree};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// The file, written before the state becomes kHeld and read by the handler only then.
char heldName[PATH_MAX];
dev_t heldDevice = 0;
ino_t heldInode = 0;
pid_t owner = 0; // a forked child that has not yet run another program leaves it alone

// The signals this guard took over, and what they had (their default action). Only the
// thread that makes files touches these.
bool taken[kSignalCount] = {};
struct sigaction previous[kSignalCount];

// Everything below up to onSignal() runs inside the handler: system calls that are
// async-signal-safe, nothing else.
void removeHeld() noexcept {
    struct stat st;
    if (::getpid() == owner && ::lstat(heldName, &st) == 0 && st.st_dev == heldDevice &&
        st.st_ino == heldInode)
        ::unlink(heldName);
}

// The signal's default action, now: the program ends as it would have without the guard.
void endBy(int signal) noexcept {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal); // inside the handler: delivered as soon as the handler returns
}

void onSignal(int signal) {
    const int savedErrno = errno;
    const int was = state.exchange(kEnding + signal);
    if (was == kOpening) {
        // The file may or may not exist yet: the thread making it removes it once it
        // knows, and ends the program by this signal.
        errno = savedErrno;
        return;
    }
    if (was == kHeld)
        removeHeld();
    if (was < kEnding) // else the program is on its way out already
        endBy(signal);
    errno = savedErrno;
}

void takeSignals() noexcept {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal); // one at a time
    for (int i = 0; i < kSignalCount; ++i) {
        taken[i] = false;
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue; // handled or ignored by the program: its own affair
        taken[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
    }
}

void giveSignalsBack() noexcept {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!std::exchange(taken[i], false))
            continue;
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == onSignal)
            ::sigaction(kSignals[i], &previous[i], nullptr);
    }
}

} // namespace

bool beginGuard() noexcept {
    int expected = kFree;
    if (!state.compare_exchange_strong(expected, kOpening))
        return false;
    owner = ::getpid();
    takeSignals();
    return true;
}

void fileMade(const char* name, dev_t device, ino_t inode) noexcept {
    const std::size_t length = std::strlen(name);
    if (length < sizeof heldName) // always: the system refuses longer paths
        std::memcpy(heldName, name, length + 1);
    else
        heldName[0] = '\0';
    heldDevice = device;
    heldInode = inode;
    int expected = kOpening;
    if (state.compare_exchange_strong(expected, kHeld))
        return;
    // A signal came while the file was being made: it is ours (O_EXCL), and goes.
    ::unlink(name);
    endBy(expected - kEnding);
}

void noFileMade() noexcept {
    int expected = kOpening;
    if (state.compare_exchange_strong(expected, kFree)) {
        giveSignalsBack();
        return;
    }
    endBy(expected - kEnding);
}

void endGuard() noexcept {
    int expected = kHeld;
    // Should a signal be under way on another thread, it ends the program: the name is
    // gone already, so it finds nothing to remove.
    if (state.compare_exchange_strong(expected, kFree))
        giveSignalsBack();
}

} // namespace platform::hiddenfile
