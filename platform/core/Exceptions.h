#pragma once
// The program's one exception hierarchy. Failures travel as these; the event-handler
// guard (ErrorBox.h) shows what escapes a handler.
#include <QString>
#include <exception>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The silent abort: never shown to the user.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// "Cannot create file "%s". %s"
class EFCreateError : public Exception {
public:
    EFCreateError(const QString& fileName, const QString& reason);
    // Same, with the system's reason for errno value `err`.
    static EFCreateError fromErrno(const QString& fileName, int err);
};

// "JPEG error #%d", with libjpeg's message code, then the library's own text for it
// where there is one: "JPEG error #41: Maximum supported image dimension is 65500 pixels".
class EJPEG : public Exception {
public:
    explicit EJPEG(int code, const QString& libraryText = {})
        : Exception(
              libraryText.isEmpty()
                  ? QStringLiteral("JPEG error #%1").arg(code)
                  : QStringLiteral("JPEG error #%1: %2").arg(QString::number(code), libraryText)),
          m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// A picture that cannot be made; "Out of system resources" when the system says nothing.
class EOutOfResources : public Exception {
public:
    explicit EOutOfResources(const QString& systemText = {})
        : Exception(systemText.isEmpty() ? QStringLiteral("Out of system resources") : systemText) {
    }
};

// "Error setting path: "%s""
class EInvalidPath : public Exception {
public:
    explicit EInvalidPath(const QString& path)
        : Exception(QStringLiteral("Error setting path: \"%1\"").arg(path)) {}
};

// A reason as the error box wants it: trailing spaces, line breaks and full stops
// removed; the rest, leading spaces included, as it is.
QString trimReason(QString text);

// The system's text for errno value `err`, trimmed (trimReason).
QString systemReason(int err);

} // namespace platform
