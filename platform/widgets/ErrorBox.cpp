#include "platform/widgets/ErrorBox.h"

#include "platform/core/Exceptions.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

static void showBox(const std::exception& e);

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void showException(const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e))
        return;
    try {
        showBox(e);
    } catch (...) {
        // Showing the box failed too (out of memory, most likely): nothing better to do
        // than keep the event loop alive.
    }
}

static void showBox(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    const QString message = ours ? ours->message() : QString::fromLocal8Bit(e.what());
    // Application-modal: the program's other windows take no input while it is open.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorbel"), errorBoxText(message),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform
