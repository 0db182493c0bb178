#include "app/Unit1.h"

#include "app/CaptureCommand.h"
#include "app/Unit2.h"
#include "platform/output/JpegImage.h"
#include "platform/screen/Screen.h"
#include "platform/widgets/ErrorBox.h"
#include "platform/widgets/Fonts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <exception>

TForm1* Form1 = nullptr;

namespace {

// Sizes and places are logical pixels: Qt scales them on high-DPI screens.
template <class Control>
Control* place(Control* control, const char* name, const QString& text, const QRect& rect) {
    control->setObjectName(QLatin1String(name));
    control->setText(text);
    control->setGeometry(rect);
    // The stand-in font may set a caption wider than the face the places were laid out
    // for: a label or check box then widens to its caption rather than cutting it short.
    if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control))
        control->resize(std::max(rect.width(), control->sizeHint().width()), rect.height());
    return control;
}

QGroupBox* place(QGroupBox* frame, const char* name, const QString& title, const QRect& rect) {
    frame->setObjectName(QLatin1String(name));
    frame->setTitle(title);
    frame->setGeometry(rect);
    return frame;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorbel"));
    setFont(platform::windowFont());
    // A fixed frame: the user cannot resize the window.
    setFixedSize(315, 107);

    DwenScreenCapture1 = new TDwenScreenCapture(this);
    DwenScreenCapture1->setObjectName(QStringLiteral("DwenScreenCapture1"));

    // Creation order is stacking order.
    xpButton1 = place(new TxpButton(this), "xpButton1", "Capture", {160, 80, 75, 25});
    GroupBox1 = place(new QGroupBox(this), "GroupBox1", "Capture What?", {160, 0, 153, 73});
    xpCheckBox1 =
        place(new TxpCheckBox(GroupBox1), "xpCheckBox1", "Entire Screen", {16, 16, 97, 17});
    xpCheckBox2 =
        place(new TxpCheckBox(GroupBox1), "xpCheckBox2", "Active Window", {16, 32, 97, 17});
    xpCheckBox3 = place(new TxpCheckBox(GroupBox1), "xpCheckBox3", "Selection", {16, 48, 97, 17});
    xpButton2 = place(new TxpButton(this), "xpButton2", "Close", {240, 80, 75, 25});
    GroupBox2 = place(new QGroupBox(this), "GroupBox2", "Settings", {0, 0, 153, 105});
    Label1 = place(new QLabel(GroupBox2), "Label1", "Name for captured image", {8, 64, 119, 13});
    Label2 =
        place(new QLabel(GroupBox2), "Label2", "Path to save captured image", {8, 16, 136, 13});
    xpButton3 = place(new TxpButton(GroupBox2), "xpButton3", "Browse", {40, 32, 75, 25});
    Edit1 = place(new QLineEdit(GroupBox2), "Edit1", "capture", {32, 80, 97, 21});

    xpCheckBox1->setChecked(true);

    setTabOrder(xpButton1, xpCheckBox1);
    setTabOrder(xpCheckBox1, xpCheckBox2);
    setTabOrder(xpCheckBox2, xpCheckBox3);
    setTabOrder(xpCheckBox3, xpButton2);
    setTabOrder(xpButton2, xpButton3);
    setTabOrder(xpButton3, Edit1);

    xpButton1->OnClick = [this](QObject* sender) { xpButton1Click(sender); };
    xpButton2->OnClick = [this](QObject* sender) { xpButton2Click(sender); };
    xpButton3->OnClick = [this](QObject* sender) { xpButton3Click(sender); };
    xpCheckBox1->OnClick = [this](QObject* sender) { xpCheckBox1Click(sender); };
    xpCheckBox2->OnClick = [this](QObject* sender) { xpCheckBox2Click(sender); };
    xpCheckBox3->OnClick = [this](QObject* sender) { xpCheckBox3Click(sender); };
}

void TForm1::xpButton1Click(QObject* /*Sender*/) {
    // The boxes are tested in this order; at most one is ticked.
    CaptureMode mode = CaptureMode::None;
    if (xpCheckBox1->Checked())
        mode = CaptureMode::EntireScreen;
    else if (xpCheckBox2->Checked())
        mode = CaptureMode::ActiveWindow;
    else if (xpCheckBox3->Checked())
        mode = CaptureMode::Selection;
    const CaptureOutcome outcome =
        RunCaptureCommand(*DwenScreenCapture1,
                          {mode, Form2->Edit1->text(), Edit1->text(), DwenScreenCapture1->Delay()});
    ReadyTheNextPictureWhenIdle();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

void TForm1::xpButton3Click(QObject* /*Sender*/) {
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::xpButton2Click(QObject* /*Sender*/) {
    close();
}

void TForm1::xpCheckBox1Click(QObject* /*Sender*/) {
    if (xpCheckBox1->Checked()) {
        xpCheckBox2->setChecked(false);
        xpCheckBox3->setChecked(false);
    }
}

void TForm1::xpCheckBox2Click(QObject* /*Sender*/) {
    if (xpCheckBox2->Checked()) {
        xpCheckBox1->setChecked(false);
        xpCheckBox3->setChecked(false);
    }
}

void TForm1::xpCheckBox3Click(QObject* /*Sender*/) {
    if (xpCheckBox3->Checked()) {
        xpCheckBox2->setChecked(false);
        xpCheckBox1->setChecked(false);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    // Centred on the whole desktop (all monitors) when first shown. Later showings, such
    // as the return after a capture, leave it where the user put it.
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        // By its own size for now: a window manager frames it only on the way to the
        // screen, and then it is centred again by the frame.
        const QRect desktop = screen()->virtualGeometry();
        move(desktop.x() + std::max(0, (desktop.width() - width()) / 2),
             desktop.y() + std::max(0, (desktop.height() - height()) / 2));
        m_centringOnFrame = true;
        if (QWindow* window = windowHandle())
            window->installEventFilter(this);
        ReadyTheNextPictureWhenIdle();
    }
    QWidget::showEvent(event);
}

// Once the events at hand are handled: the window is drawn first.
void TForm1::ReadyTheNextPictureWhenIdle() {
    QTimer::singleShot(0, this, [this] {
        // Only a head start: what fails here, the capture meets again and reports.
        try {
            DwenScreenCapture1->ReadyTheNextPicture();
            platform::prepareJpegEncoder(platform::screen().desktopRect().size());
        } catch (...) {
        }
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && m_centringOnFrame)
        platform::guarded([this] { CentreByFrame(); });
    return QWidget::eventFilter(watched, event);
}

// Once on the screen, the window is in its frame (if a window manager gives it one):
// centred by the outer frame, title bar included.
void TForm1::CentreByFrame() {
    m_centringOnFrame = false;
    const QMargins frame = platform::screen().windowFrame(*this);
    if (frame.isNull())
        return;
    const QRect desktop = screen()->virtualGeometry();
    const QSize outer = size().grownBy(frame);
    const QPoint corner(desktop.x() + std::max(0, (desktop.width() - outer.width()) / 2),
                        desktop.y() + std::max(0, (desktop.height() - outer.height()) / 2));
    // Placed by the inside: Qt may not know of the frame yet.
    setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), size()));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The main window: closing it, by Close or from the title bar, ends the program,
    // and the folder picker goes with it even while it is shown.
    QWidget::closeEvent(event);
    if (event->isAccepted())
        QCoreApplication::quit();
}
