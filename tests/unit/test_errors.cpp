/*
 * Checks how the text of an error is worded, from the system's reason to what the error box shows.
 * Reasons are stripped of their closing full stops, and the exceptions build their messages
 * without adding one. errorBoxText then decides from the last character whether to put one back.
 * The tests need no real failure, since error numbers and texts are passed in directly.
 */
#include "platform/core/Exceptions.h"
#include "platform/widgets/ErrorBox.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform;

// The last character is compared with '.' (0x2E). In "#41" it is '1' (0x31), which sorts after it,
// so a stop is added; a closing quote (0x22) sorts before it and the text stays as it is. Empty
// text stays empty.
TEST(ErrorBoxText, FullStopOnlyAfterCharactersThatSortAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Cannot open clipboard", "Cannot open clipboard."},
        {"JPEG error #41", "JPEG error #41."},
        {"Error setting path: \"/x\"", "Error setting path: \"/x\""},
        {"Done.", "Done."},
        {"Really?", "Really?."}, // '?' sorts after '.'
        {"Stop!", "Stop!"},      // '!' sorts before '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(Exceptions, MessagesInTheProgramsWords) {
    EXPECT_EQ(EFCreateError::fromErrno("/nope/capture1.jpg", ENOENT).message(),
              "Cannot create file \"/nope/capture1.jpg\". No such file or directory");
    EXPECT_EQ(EJPEG(41).message(), "JPEG error #41");
    EXPECT_EQ(EOutOfResources().message(), "Out of system resources");
    EXPECT_EQ(EOutOfResources("Cannot allocate memory").message(), "Cannot allocate memory");
    EXPECT_EQ(EInvalidPath("/missing").message(), "Error setting path: \"/missing\"");
}

TEST(Exceptions, SystemReasonLosesTrailingFullStopsAndSpaces) {
    for (int err : {ENOENT, EACCES, EISDIR, ENOSPC, EEXIST}) {
        const QString reason = systemReason(err);
        // back() must not be called on an empty string, so this has to stop the test.
        ASSERT_FALSE(reason.isEmpty());
        EXPECT_NE(reason.back(), u'.');
        EXPECT_NE(reason.back(), u' ');
        EXPECT_NE(reason.back(), u'\n');
    }
}

// Trimming goes on through any mix of these characters: "Disk full.\r\n.. \n" loses seven of them.
// A tab is not one of them and ends it.
TEST(Exceptions, TrimmingTakesTrailingSpacesLineBreaksAndFullStopsOnly) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"No such file or directory", "No such file or directory"},
        {"Access is denied.", "Access is denied"},
        {"Access is denied. \r\n", "Access is denied"},
        {"Disk full.\r\n.. \n", "Disk full"},
        {"  leading spaces stay", "  leading spaces stay"},
        {"inner. full stops. stay.", "inner. full stops. stay"},
        {"tabs\tstay\t", "tabs\tstay\t"},
        {"Really?", "Really?"},
        {"...", ""},
        {" \r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimReason(QString::fromUtf8(c.text)), QString::fromUtf8(c.trimmed))
            << '"' << c.text << '"';
}
