#pragma once
// The application's error box, and the guard every event handler runs inside so that
// no exception ever crosses Qt's event dispatch.
#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace platform {

// The box's text for a message: a full stop is added when the last character sorts
// after "." (a letter or a digit, for example).
QString errorBoxText(const QString& message);

// Shows the exception in a modal box captioned "Quorbel" with the critical icon and
// one OK button. EAbort shows nothing.
void showException(const std::exception& e);

// Runs a handler; whatever escapes it is shown in the error box and goes no further.
template <class Handler> void guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        showException(e);
    } catch (...) {
        showException(std::runtime_error("Unknown error"));
    }
}

} // namespace platform
