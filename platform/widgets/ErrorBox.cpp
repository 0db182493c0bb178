#include "platform/widgets/ErrorBox.h"

#include "platform/core/Exceptions.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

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

namespace {

// The message with only its first and last characters, `keep` of them in all, and an
// ellipsis between.
QString shortenedInTheMiddle(const QString& text, qsizetype keep) {
    const qsizetype head = keep / 2;
    return text.left(head) + QChar(0x2026) + text.right(keep - head);
}

constexpr QChar kZeroWidthSpace(0x200B);

// The text with a line-break opportunity after every character of each word wider than
// `widest`: the box breaks lines only between words, and a long path is one word.
QString breakableWords(const QString& text, const QFontMetrics& metrics, int widest) {
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView word = QStringView(text).sliced(start, end - start);
        if (metrics.horizontalAdvance(word.toString()) <= widest) {
            out += word;
        } else {
            for (qsizetype i = 0; i < word.size(); ++i) {
                out += word[i];
                if (!word[i].isHighSurrogate() && i + 1 < word.size())
                    out += kZeroWidthSpace;
            }
        }
        while (end < text.size() && text[end].isSpace())
            out += text[end++];
        start = end;
    }
    return out;
}

// The message box as it is, but always on its screen, OK button included. The box
// wraps its text at a width of its own, between words; a word too wide for it (a long
// path) may break anywhere. A message so long (a path of thousands of characters) that
// even wrapped it would be taller than the screen is shortened in the middle, so that
// its start and its end (the system's reason) are still read.
class ErrorMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // the box takes the size its text asks for
        fitOnScreen();
    }

private:
    void fitOnScreen() {
        const QRect available = screen()->availableGeometry();
        // The window manager's frame is not known before the box is on screen; the
        // parent's is the best guess.
        const QWidget* parent = parentWidget() ? parentWidget()->window() : nullptr;
        const QSize frame =
            parent ? parent->frameGeometry().size() - parent->geometry().size() : QSize(0, 0);
        const QSize room = available.size() - frame;
        const QSize placedFor = size();
        const auto fits = [&] { return height() <= room.height() && width() <= room.width(); };
        // A box is never wider than half the screen unless a word makes it so.
        const QString full = text();
        const QString breakable = breakableWords(full, fontMetrics(), room.width() / 2);
        if (breakable != full)
            setText(breakable);
        if (!fits()) {
            // The longest shortened message that fits (setText sizes the box again).
            qsizetype kept = 0;
            for (qsizetype low = 0, high = full.size(); low <= high;) {
                const qsizetype middle = (low + high) / 2;
                setText(breakableWords(shortenedInTheMiddle(full, middle), fontMetrics(),
                                       room.width() / 2));
                if (fits()) {
                    kept = middle;
                    low = middle + 1;
                } else {
                    high = middle - 1;
                }
            }
            setText(
                breakableWords(shortenedInTheMiddle(full, kept), fontMetrics(), room.width() / 2));
        }
        // Placed for another size: centred again, over the parent as dialogs are.
        if (size() != placedFor) {
            const QRect over = parent ? parent->frameGeometry() : available;
            move(over.center() - QPoint(width() / 2, height() / 2));
        }
        // Placed before its final size was known: moved back onto the screen if needed.
        const int x =
            std::clamp(pos().x(), available.left(),
                       std::max(available.left(), available.right() + 1 - width() - frame.width()));
        const int y = std::clamp(
            pos().y(), available.top(),
            std::max(available.top(), available.bottom() + 1 - height() - frame.height()));
        if (QPoint(x, y) != pos())
            move(x, y);
    }
};

} // namespace

static void showBox(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    const QString message = ours ? ours->message() : QString::fromLocal8Bit(e.what());
    // Application-modal: the program's other windows take no input while it is open.
    ErrorMessageBox box(QMessageBox::Critical, QStringLiteral("Quorbel"), errorBoxText(message),
                        QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    // The text can be selected (and so copied): a path in it may be wanted elsewhere.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform
