// The overlay worked from the keyboard: arrow keys move the pointer, Enter or Space starts
// and ends a selection. Each key sequence must give the rectangle (and pixels) that a
// mouse drag between the same two points gives.
#include "tests/support/XFixtures.h"
#include "tests/x11/OverlayFixture.h"

#include <QCursor>
#include <QLabel>
#include <vector>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

QImage ThePattern;

class OverlayKeyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThePattern = PutPatternOnRoot(); }

    TOutlineTickSource ticks; // no tick of real time moves an outline here
};

struct KeyStroke {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

void Type(QWidget& w, const std::vector<KeyStroke>& keys) {
    for (const KeyStroke& k : keys) {
        QKeyEvent e(QEvent::KeyPress, k.key, k.modifiers);
        QCoreApplication::sendEvent(&w, &e);
    }
}

const KeyStroke Right{Qt::Key_Right};
const KeyStroke Left{Qt::Key_Left};
const KeyStroke Down{Qt::Key_Down};
const KeyStroke Up{Qt::Key_Up};
const KeyStroke ShiftRight{Qt::Key_Right, Qt::ShiftModifier};
const KeyStroke ShiftDown{Qt::Key_Down, Qt::ShiftModifier};
const KeyStroke ShiftLeft{Qt::Key_Left, Qt::ShiftModifier};
const KeyStroke Enter{Qt::Key_Return};
const KeyStroke KeypadEnter{Qt::Key_Enter, Qt::KeypadModifier};
const KeyStroke Space{Qt::Key_Space};

// Whether the picture is the size label, painted through: light text on its dark
// background, all grey, nothing of the picture below (a label just moved or grown can
// show its old pixels or none for a moment).
bool ShowsTheLabel(const QImage& picture) {
    qint64 dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
                return false;
            dark += (c & 0xffffff) == 0x202020;
        }
    return !picture.isNull() && dark * 2 > qint64(picture.width()) * picture.height();
}

struct Result {
    int modalResult = mrNone;
    TRect selRect;
    QImage selBitmap;
};

// The overlay with the pointer at `start`, worked by `user`.
Result RunOverlay(QPoint start, const std::function<void(TCaptureRectForm&)>& user) {
    TCaptureRectForm form;
    QCursor::setPos(start);
    Result r;
    r.modalResult = RunModal(form, [&] {
        EXPECT_TRUE(waitUntil([&] { return QCursor::pos() == start; }));
        user(form);
    });
    r.selRect = form.SelRect();
    r.selBitmap = form.SelBitmap();
    return r;
}

} // namespace

TEST_F(OverlayKeyboard, KeySequencesSelectAsTheDragBetweenTheSamePointsDoes) {
    const struct {
        const char* what;
        std::vector<KeyStroke> keys;
        QPoint from, to; // the drag that must give the same selection
        TRect expected;
    } cases[] = {
        {"one pixel per arrow, ten with Shift",
         {Enter, Right, Right, Right, Right, Right, ShiftDown, ShiftDown, Enter},
         {100, 100},
         {105, 120},
         {100, 100, 105, 120}},
        {"Space, and arrows back and forth",
         {Space, ShiftRight, ShiftRight, ShiftRight, Left, Down, Down, Down, Up, Space},
         {100, 100},
         {129, 102},
         {100, 100, 129, 102}},
        {"the pointer moved before the start",
         {ShiftRight, Down, KeypadEnter, ShiftDown, Right, Right, Enter},
         {110, 101},
         {112, 111},
         {110, 101, 112, 111}},
        {"two presses in place select nothing", {Enter, Enter}, {100, 100}, {100, 100}, {}},
        {"up to the left edge and no further",
         {Enter, ShiftLeft, ShiftLeft, ShiftLeft, ShiftLeft, ShiftLeft, ShiftLeft, ShiftLeft,
          ShiftLeft, ShiftLeft, ShiftLeft, ShiftLeft, Down, Enter},
         {100, 100},
         {0, 101},
         {0, 100, 100, 101}},
    };
    for (const auto& c : cases) {
        const Result typed = RunOverlay({100, 100}, [&](TCaptureRectForm& f) { Type(f, c.keys); });
        const Result dragged = RunOverlay({100, 100}, [&](TCaptureRectForm& f) {
            Press(f, c.from);
            if (c.to != c.from)
                Move(f, c.to);
            Release(f, c.to);
        });
        const bool somePixels = c.expected.Width() > 0 && c.expected.Height() > 0;
        // A selection with no pixels ends as Escape does.
        EXPECT_EQ(typed.modalResult, somePixels ? mrOk : mrCancel) << c.what;
        EXPECT_EQ(typed.modalResult, dragged.modalResult) << c.what;
        EXPECT_EQ(typed.selRect, dragged.selRect) << c.what;
        if (somePixels) {
            EXPECT_EQ(typed.selRect, c.expected) << c.what;
            EXPECT_TRUE(sameRgb(typed.selBitmap, ThePattern.copy(c.expected.toQRect()))) << c.what;
        }
        EXPECT_EQ(typed.selBitmap.isNull(), dragged.selBitmap.isNull()) << c.what;
        EXPECT_TRUE(typed.selBitmap == dragged.selBitmap) << c.what;
    }
}

TEST_F(OverlayKeyboard, EscapeInTheMiddleOfAKeyboardSelectionCancels) {
    const Result r = RunOverlay({100, 100}, [](TCaptureRectForm& f) {
        Type(f, {Enter, ShiftRight, ShiftDown});
        Key(f, Qt::Key_Escape);
    });
    EXPECT_EQ(r.modalResult, mrCancel);
    EXPECT_TRUE(r.selBitmap.isNull());
}

TEST_F(OverlayKeyboard, TheSizeShowsNextToTheSelectionAndNeverInThePicture) {
    testing_support::XClient screen; // reads the server's pixels, as a viewer would see them
    const QSize size = ThePattern.size();
    TCaptureRectForm form;
    QCursor::setPos(100, 100);
    struct Seen {
        QString text;
        QRect at;           // on the screen
        bool shown = false; // the label's pixels there
    } nearTopLeft, nearBottomRight;
    bool goneFromWhereItWas = false;
    RunModal(form, [&] {
        EXPECT_TRUE(waitUntil([&] { return QCursor::pos() == QPoint(100, 100); }));
        auto look = [&](Seen& seen) {
            const QLabel* label = form.SizeLabel();
            if (!label || !label->isVisible())
                return;
            seen.text = label->text();
            seen.at = label->isWindow() ? label->geometry()
                                        : QRect(form.mapToGlobal(label->pos()), label->size());
            seen.shown = waitUntil([&] { return ShowsTheLabel(screen.rootImage(seen.at)); });
        };
        Type(form, {Enter, ShiftRight, ShiftRight, ShiftRight, ShiftDown, Right});
        look(nearTopLeft);
        // On near the screen's bottom-right corner: the label turns back over the selection.
        Type(form, std::vector<KeyStroke>((size.width() - 9 - 131) / 10, ShiftRight));
        Type(form, std::vector<KeyStroke>((size.height() - 9 - 110) / 10, ShiftDown));
        look(nearBottomRight);
        // Where the label was, the frozen picture shows again.
        goneFromWhereItWas = waitUntil([&] {
            return sameRgb(screen.rootImage(nearTopLeft.at), ThePattern.copy(nearTopLeft.at));
        });
        Type(form, {Enter});
    });

    EXPECT_EQ(nearTopLeft.text, QStringLiteral("31 \u00d7 10"));
    EXPECT_TRUE(nearTopLeft.at.intersects(QRect(131, 110, 40, 40))) << "next to the moving corner";
    EXPECT_TRUE(nearTopLeft.shown) << "on the screen while the selection runs";
    EXPECT_TRUE(goneFromWhereItWas);
    EXPECT_TRUE(nearBottomRight.shown);

    // Both places lie inside the selection, whose pixels are the frozen picture's alone.
    const QRect selected = form.SelRect().toQRect();
    EXPECT_EQ(nearBottomRight.text,
              QStringLiteral("%1 \u00d7 %2").arg(selected.width()).arg(selected.height()));
    ASSERT_TRUE(selected.contains(nearTopLeft.at) && selected.contains(nearBottomRight.at));
    EXPECT_TRUE(sameRgb(form.SelBitmap(), ThePattern.copy(selected)));
    EXPECT_FALSE(form.SizeLabel() && form.SizeLabel()->isVisible());
}
