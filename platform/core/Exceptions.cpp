/*
 * Builds the reason text of a file-creation error: fromErrno goes through systemReason, which
 * trims strerror's words with trimReason.
 */
#include "platform/core/Exceptions.h"

#include <cstring>

namespace platform {

QString trimReason(QString text) {
    // The four characters may come in any order: "Denied. \n" becomes "Denied", and "..." becomes
    // empty.
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\n' ||
                               text.back() == u'\r' || text.back() == u'.'))
        text.chop(1);
    return text;
}

QString systemReason(int err) {
    return trimReason(QString::fromLocal8Bit(std::strerror(err)));
}

EFCreateError::EFCreateError(const QString& fileName, const QString& reason)
    : Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason)) {}

EFCreateError EFCreateError::fromErrno(const QString& fileName, int err) {
    return EFCreateError(fileName, systemReason(err));
}

} // namespace platform
