#include "app/Unit2.h"

#include "app/FolderText.h"
#include "platform/screen/Screen.h"
#include "platform/widgets/Fonts.h"

#include "platform/widgets/ErrorBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

TForm2* Form2 = nullptr;

namespace {
// The window is laid out for an outer size of 313 x 374 with a classic frame of 4 pixels
// and a 25-pixel title bar, which leaves the 305 x 345 client area that Bevel1 fills.
// Frames differ between window managers, so it is the client area that is kept.
constexpr int OuterWidth = 313;
constexpr int OuterHeight = 374;
constexpr int ClientWidth = 305;
constexpr int ClientHeight = 345;

template <class Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}
} // namespace

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window), Bevel1(place(new QFrame(this), "Bevel1", 0, 0, 305, 345)),
      ShellTreeView1(place(new TShellTreeView(this), "ShellTreeView1", 8, 24, 289, 257)),
      Label1(place(new QLabel(QStringLiteral("Browse for folder"), this), "Label1", 8, 8, 79, 13)),
      Edit1(place(new QLineEdit(this), "Edit1", 8, 288, 289, 21)),
      xpButton1(place(new TxpButton(this), "xpButton1", 136, 312, 75, 25)),
      xpButton2(place(new TxpButton(this), "xpButton2", 224, 312, 75, 25)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Select a folder"));
    setFont(platform::windowFont());
    resize(ClientWidth, ClientHeight);
    // Closing the picker never ends the program, and an open picker does not keep it
    // running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    // A label sizes itself to its text (79 x 13 in the font it was laid out for); the
    // fallback font is wider, and a fixed width would cut the caption short.
    Label1->adjustSize();
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Raised);
    Bevel1->lower();
    xpButton1->setText(QStringLiteral("Ok"));
    xpButton2->setText(QStringLiteral("Cancel"));
    for (QWidget* control : {static_cast<QWidget*>(ShellTreeView1), static_cast<QWidget*>(Edit1),
                             static_cast<QWidget*>(xpButton1), static_cast<QWidget*>(xpButton2)})
        control->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(ShellTreeView1, Edit1);
    setTabOrder(Edit1, xpButton1);
    setTabOrder(xpButton1, xpButton2);

    ShellTreeView1->OnChange = [this](QObject* Sender, TTreeNode* Node) {
        ShellTreeView1Change(Sender, Node);
    };
    xpButton1->OnClick = [this](QObject* Sender) { xpButton1Click(Sender); };
    xpButton2->OnClick = [this](QObject* Sender) { xpButton2Click(Sender); };

    // The controls are in place: the tree builds itself (selecting the desktop fills
    // Edit1), then the creation handler runs. Its errors are shown; the window stays.
    ShellTreeView1->Loaded();
    platform::guarded([this] { FormCreate(this); });
}

void TForm2::FormCreate(QObject* /*Sender*/) {
    if (Edit1->text().isEmpty()) {
        Edit1->setText(QStringLiteral("/"));
        ShellTreeView1->setSelectedPath(QStringLiteral("/"));
    }
}

// With nothing selected (a path the tree has no node for) the field keeps its text.
void TForm2::ShellTreeView1Change(QObject* /*Sender*/, TTreeNode* /*Node*/) {
    const QString P = ShellTreeView1->SelectedPath();
    if (P.isEmpty())
        return;
    Edit1->setText(FolderTextFor(P));
}

void TForm2::xpButton1Click(QObject* /*Sender*/) {
    close();
}

void TForm2::xpButton2Click(QObject* /*Sender*/) {
    close();
}

// Centred on the whole desktop when first shown; afterwards it stays where the user
// leaves it, except that each showing brings it onto the active window's monitor. Placed
// before the window exists, the position is that of its frame.
void TForm2::setVisible(bool visible) {
    if (!visible && isVisible())
        NoteFrame();
    if (visible && !isVisible() && m_shownBefore)
        MoveToActiveWindowsMonitor();
    if (visible && !m_shownBefore) {
        m_shownBefore = true;
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        move(desktop.x() + std::max(0, (desktop.width() - OuterWidth) / 2),
             desktop.y() + std::max(0, (desktop.height() - OuterHeight) / 2));
    }
    QWidget::setVisible(visible);
}

// What the window manager put around the window, for placing it by its frame when it is
// hidden (a hidden window has no frame to ask about).
void TForm2::NoteFrame() {
    platform::guarded([this] {
        const QMargins frame = platform::screen().windowFrame(*this);
        if (!frame.isNull())
            m_frameMargins = frame;
    });
}

namespace {
// The monitor that holds most of `rect`; the one under its centre when none holds any.
QScreen* MonitorOf(const QRect& rect) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry() & rect;
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::screenAt(rect.center());
}
} // namespace

// Where several monitors are attached, a picker that lies on another monitor than the
// program's active window moves onto that window's monitor, at the same offset from the
// monitor's corner, and as far back as it must to lie wholly inside it.
void TForm2::MoveToActiveWindowsMonitor() {
    const QWidget* active = QApplication::activeWindow();
    if (!active || active == this)
        return;
    const QRect frame = geometry().marginsAdded(m_frameMargins);
    QScreen* target = MonitorOf(active->frameGeometry());
    QScreen* current = MonitorOf(frame);
    if (!target || !current || target == current)
        return;
    const QRect to = target->geometry();
    const QPoint moved = frame.topLeft() - current->geometry().topLeft() + to.topLeft();
    const QPoint corner(
        std::max(to.left(), std::min(moved.x(), to.x() + to.width() - frame.width())),
        std::max(to.top(), std::min(moved.y(), to.y() + to.height() - frame.height())));
    // Placed by the inside, which means the same before and after the window is framed.
    setGeometry(QRect(corner + QPoint(m_frameMargins.left(), m_frameMargins.top()), size()));
}
