// What the user reads when the X11 back end cannot read the screen: the connection to
// the display gone (xcb then hands out no error at all, which once read "X error 0"), an
// X error by its protocol name, or a reply that came short.
#include "platform/x11/Grab.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

TEST(X11GrabError, EachFailureSaysWhatHappened) {
    struct Case {
        const char* what;
        std::optional<uint8_t> errorCode; // none: xcb gave no error
        bool connectionLost;
        QString message;
    };
    const Case cases[] = {
        {"connection lost", std::nullopt, true,
         "Cannot read the screen: the connection to the display was lost"},
        {"connection lost, an error before", 11, true,
         "Cannot read the screen: the connection to the display was lost"},
        {"BadAlloc", 11, false, "Cannot read the screen (X error 11: BadAlloc)"},
        {"BadMatch", 8, false, "Cannot read the screen (X error 8: BadMatch)"},
        {"BadDrawable", 9, false, "Cannot read the screen (X error 9: BadDrawable)"},
        {"BadRequest", 1, false, "Cannot read the screen (X error 1: BadRequest)"},
        {"BadImplementation", 17, false, "Cannot read the screen (X error 17: BadImplementation)"},
        {"an extension's error", 150, false, "Cannot read the screen (X error 150)"},
        {"a short reply", std::nullopt, false,
         "Cannot read the screen: the display server sent an incomplete picture"},
    };
    for (const Case& c : cases) {
        xcb_generic_error_t error{};
        error.response_type = 0;
        if (c.errorCode)
            error.error_code = *c.errorCode;
        const QString message =
            platform::x11::grabErrorMessage(c.errorCode ? &error : nullptr, c.connectionLost);
        EXPECT_EQ(message, c.message) << c.what;
    }
}
