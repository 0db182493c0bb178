// The system's own text for an error reaches the messages trimmed: some C libraries and
// translations end it with a full stop, spaces or a line break, and the error box adds
// a full stop of its own. glibc's English texts end in none of these, so this program
// stands in for the C library's strerror with texts that do (the program's own
// definition is the one its code links to); every other error keeps the real text.
#include "platform/core/Exceptions.h"
#include "platform/widgets/ErrorBox.h"

#include <cerrno>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {
// The error number whose text the test chooses, and that text.
constexpr int fakedError = EDOM;
const char* fakedText = nullptr;
} // namespace

extern "C" char* strerror(int err) noexcept {
    if (err == fakedError && fakedText)
        return const_cast<char*>(fakedText);
    using Real = char* (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "strerror"));
    return real(err);
}

TEST(SystemReason, TheLibrarysTrailingFullStopsSpacesAndLineBreaksGo) {
    const struct {
        const char* library;
        const char* reason;
    } cases[] = {
        {"Access is denied.", "Access is denied"},
        {"Access is denied. \r\n", "Access is denied"},
        {"Disk full.\r\n.. \n", "Disk full"},
        {"Keine Berechtigung\n", "Keine Berechtigung"},
        {"inner. stops. stay.", "inner. stops. stay"},
        {"No such file or directory", "No such file or directory"},
    };
    for (const auto& c : cases) {
        fakedText = c.library;
        EXPECT_EQ(platform::systemReason(fakedError), QString::fromUtf8(c.reason)) << c.library;
        const QString message =
            platform::EFCreateError::fromErrno(QStringLiteral("/x/capture1.jpg"), fakedError)
                .message();
        EXPECT_EQ(message, QStringLiteral("Cannot create file \"/x/capture1.jpg\". ") +
                               QString::fromUtf8(c.reason))
            << c.library;
        // The box's own full stop is the only one at the end.
        EXPECT_FALSE(platform::errorBoxText(message).endsWith(QStringLiteral(".."))) << c.library;
    }
    fakedText = nullptr;
    EXPECT_EQ(platform::systemReason(ENOENT), QStringLiteral("No such file or directory"));
}
