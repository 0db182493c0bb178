// The clipboard copy over QClipboard, with the display server asked whether it took it,
// and on Wayland the offer made again once the program has the focus back.
#include "platform/clipboard/Clipboard.h"

#include "platform/clipboard/CaptureMimeData.h"
#include "platform/clipboard/CaptureOffer.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/wayland/DataControl.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

test_seam::ClipboardOwnershipCheck ownershipCheckForTests = nullptr;

bool onWayland() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// A capture that a Wayland compositor refused (GNOME and KDE refuse the clipboard to a
// program without the keyboard focus, and a capture sets it while the program's windows
// are off the screen). It is offered again on each sign that the focus may be back: the
// focus window changing, the application becoming active, and the clipboard's contents
// arriving (compositors send them right before the keyboard focus). Hidden for the
// capture, the toolkit may never see the focus go, and then never sees it come back: the
// clipboard's arrival is the sign that always comes.
class RefusedOffer : public QObject {
public:
    RefusedOffer(QImage picture, QByteArray jpeg)
        : m_picture(std::move(picture)), m_jpeg(std::move(jpeg)) {
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (focus)
                scheduleAttempt();
        });
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        scheduleAttempt();
                });
        connect(QGuiApplication::clipboard(), &QClipboard::changed, this,
                [this](QClipboard::Mode mode) {
                    if (mode == QClipboard::Clipboard)
                        scheduleAttempt();
                });
    }

    const QImage& picture() const { return m_picture; }
    const QByteArray& jpeg() const { return m_jpeg; }

    // Done with: no more attempts. Deleted later, as it may be in its own attempt now.
    struct Retire {
        void operator()(RefusedOffer* offer) const {
            if (!qGuiApp) {
                delete offer; // the program's end: no event loop to wait for
                return;
            }
            offer->m_retired = true;
            QObject::disconnect(qGuiApp, nullptr, offer, nullptr);
            QObject::disconnect(QGuiApplication::clipboard(), nullptr, offer, nullptr);
            offer->deleteLater();
        }
    };

private:
    // Out of the toolkit's event handling: the attempt waits for the compositor's answer.
    void scheduleAttempt() {
        if (m_scheduled || m_retired)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            attempt();
        });
    }

    void attempt();

    QImage m_picture;
    QByteArray m_jpeg;
    bool m_scheduled = false;
    bool m_retired = false;
};

using RefusedOfferPtr = std::unique_ptr<RefusedOffer, RefusedOffer::Retire>;
RefusedOfferPtr refused;

// Whether a window of the program is on the screen: only such a window can have the focus.
bool windowShown() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWindow* w) { return w->isVisible() && w->isExposed(); });
}

void RefusedOffer::attempt() {
    if (m_retired || !windowShown())
        return;
    // The program set the clipboard otherwise since (text copied in its field): newer.
    if (QGuiApplication::clipboard()->ownsClipboard()) {
        forgetRefusedOffer();
        return;
    }
    // Taken, the offer is done with (and this object retired).
    const QImage picture = m_picture;
    const QByteArray jpeg = m_jpeg;
    offerCapture(picture, jpeg);
}

} // namespace

bool offerCapture(const QImage& picture, const QByteArray& jpeg) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!onWayland()) {
        clipboard->setMimeData(new CaptureMimeData(picture, jpeg), QClipboard::Clipboard);
        return true;
    }
    // The set and the compositor's answer change the clipboard: no sign of focus. A
    // refusal makes a new offer to wait for it.
    refused.reset();
    clipboard->setMimeData(new CaptureMimeData(picture, jpeg, CaptureMimeData::Offer::BytesOnly),
                           QClipboard::Clipboard);
    // A refusal is the source cancelled at once, before anything else can take the
    // clipboard: once the compositor has answered, the toolkit knows.
    wayland::settleToolkitRequests();
    if (clipboard->ownsClipboard())
        return true;
    refused.reset(new RefusedOffer(picture, jpeg));
    return false;
}

void forgetRefusedOffer() {
    refused.reset();
}

bool refusedOffer(QImage& picture, QByteArray& jpeg) {
    if (!refused)
        return false;
    picture = refused->picture();
    jpeg = refused->jpeg();
    return true;
}

void copyToClipboard(const QImage& picture) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    forgetRefusedOffer();
    if (picture.isNull()) {
        // Nothing to offer: the earlier contents go and the clipboard stays empty.
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    screen().clipboardAboutToBeSet();
    offerCapture(picture);
    // Qt only remembers that it asked for the clipboard; the server may have refused.
    // (On Wayland a refusal is no failure: the offer is made again with the focus.)
    const bool accepted = screen().clipboardAccepted();
    if (ownershipCheckForTests ? !ownershipCheckForTests() : !accepted)
        throw EClipboardError();
}

namespace test_seam {
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check) {
    ownershipCheckForTests = check;
}
} // namespace test_seam

} // namespace platform
