#pragma once
// TCaptureRectForm: the full-screen selection overlay. It freezes the whole desktop (every
// monitor) into FScreenBitmap, shows that picture, and lets the user drag a rectangle on
// it under a marching red-and-white outline; a left release takes the rectangle's pixels.
//
// Pixels: every overlay coordinate (anchor, current point, FSelRect, the surface, the
// regions below) is in device pixels of the desktop picture, from the desktop's origin,
// one pixel of FScreenBitmap per pixel of the screen. On X11 the one window covers the
// whole root, so its device pixels are the picture's. On Wayland a window covers one
// output, whose place in the picture is the window's origin. Qt hands the widget logical
// pixels; those are converted at the event boundary (times devicePixelRatio, rounded
// down, plus the window's origin).
//
// Its parts: CaptureTheRect.cpp (making, modal display, mouse, ticks), CaptureRectDrawing.cpp
// (the outline on the window), CaptureRectKeyboard.cpp, CaptureRectSizeLabel.cpp.
#include "capture/OutlineDashes.h"
#include "capture/OutlineGeometry.h"
#include "platform/screen/Screen.h"

#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class TCaptureRectForm;

// The overlay on one more monitor, where the window system places each full-screen
// window on a monitor of its own (Wayland): it shows the frozen picture's part on its
// monitor and hands its input to the form, in picture pixels.
class TCaptureRectMonitor : public QWidget {
public:
    TCaptureRectMonitor(TCaptureRectForm& form, QScreen* screen, const QRect& monitor);

    // Its monitor in picture pixels, and picture pixels per logical pixel of the window.
    const QRect& Monitor() const { return FMonitor; }
    qreal Scale() const;
    QScreen* MonitorScreen() const { return FScreen; }
    // Whether a layer beneath the window shows its part of the picture (the window is
    // transparent over it).
    bool PictureBeneath() const { return FPictureBeneath; }
    // Shows it full screen on its monitor; and whether the window system has put it there
    // (only then do its pointer positions say where on the monitor the pointer is).
    void ShowOnItsMonitor();
    bool Placed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TCaptureRectForm;
    QPoint PicturePoint(const QMouseEvent* event) const;

    TCaptureRectForm& FForm;
    QScreen* FScreen;
    QRect FMonitor;
    bool FPictureBeneath = false;
    // The pointer's last position came while the window stood on its monitor.
    bool FPositionFresh = false;
};

// Modal results of ShowModal.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class TCaptureRectForm : public QWidget {
    Q_OBJECT

public:
    explicit TCaptureRectForm(QWidget* parent = nullptr);
    // Made ahead, within the wait before the overlay: its window exists, nothing is frozen
    // yet. Freeze() then does what the constructor above does.
    struct TMadeAhead {};
    explicit TCaptureRectForm(TMadeAhead, QWidget* parent = nullptr);
    void Freeze();
    ~TCaptureRectForm() override;

    // Shows the overlay application-modal, with the pointer and the keyboard its own, and
    // runs a nested event loop until a handler sets the modal result; then hides the
    // overlay and returns the result (mrCancel when the loop ended some other way, as
    // when the application quits). When the freeze failed it shows nothing and returns
    // mrCancel at once.
    int ShowModal();
    // Shown, the server gets the frozen picture right on the window at once.
    void setVisible(bool visible) override;
    int ModalResult() const { return FModalResult; }
    void setModalResult(int value);

    // The outline: EraseOutline restores the band around the current rectangle from the
    // frozen picture and repaints it at once; DrawOutline draws the dashes.
    void EraseOutline();
    void DrawOutline();

    // Event handlers. Coordinates are device pixels.
    void FormCreate();
    void FormDestroy();
    void FormMouseDown(Qt::MouseButton Button, int X, int Y);
    void FormMouseMove(Qt::MouseButtons Shift, int X, int Y);
    void FormMouseUp(Qt::MouseButton Button, int X, int Y);
    void FormPaint(const QRegion& logicalArea);
    void Timer1Timer();
    // The keyboard: arrows move the pointer one device pixel (ten with Shift); Enter or
    // Space starts a selection at the pointer, and the next one ends it there, as a drag
    // between the two points would. Returns whether the key was one of these.
    bool FormKeyDown(int Key, Qt::KeyboardModifiers Shift);

    // The size of the selection being made, shown next to it while the overlay runs
    // modally; a widget of its own over the window, never part of the surface.
    const QLabel* SizeLabel() const { return FSizeLabel; }

    // What the window shows: the frozen picture with the outline pixels drawn into it
    // (made on each call: the picture itself may be held by the display server).
    QImage Surface() const;
    // The device pixels that the last EraseOutline repainted.
    const QRegion& ErasedRegion() const { return FErasedRegion; }
    // Device pixels put on the window so far, by paints and by drawing (a measure for
    // benchmarks).
    qint64 PaintedArea() const { return FPaintedArea; }
    // Whether the display server shows the frozen picture by itself (the window never
    // paints then: outline pixels are drawn and cleared on the window directly).
    bool ShownByServer() const { return FShownByServer; }

    int AnchorX() const { return FAnchorX; }
    int AnchorY() const { return FAnchorY; }
    int CurrentX() const { return FCurrentX; }
    int CurrentY() const { return FCurrentY; }
    const TRect& SelRect() const { return FSelRect; }
    // The frozen picture (read back on each call).
    QImage ScreenBitmap() const;
    const QImage& SelBitmap() const { return FSelBitmap; }
    // Whether the screen was frozen when the overlay was made.
    bool Frozen() const { return FFrozen; }
    // The frozen picture's pixels: empty when the freeze failed.
    QRect FrozenRect() const;
    // Whether the pointer and the keyboard are the overlay's (while it is shown).
    bool InputTaken() const { return FInputTaken; }
    // The windows on the other monitors, where each monitor has a window of its own.
    std::vector<TCaptureRectMonitor*> MonitorWindows() const;
    // Where the window's top-left corner lies in the picture.
    QPoint WindowOrigin() const { return FWindowOrigin; }

    // Marches the outline every 100 ms, enabled once the screen is frozen (a tick source
    // can stand in for its ticks: OutlineTicks.h).
    QTimer Timer1;

protected:
    QPaintEngine* paintEngine() const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TCaptureRectMonitor;

    // The device pixel under a mouse event.
    QPoint DevicePoint(const QMouseEvent* event) const;
    // Picture pixels per logical pixel of the window.
    qreal Scale() const;
    // A mouse event at `point` (picture pixels) from any of the overlay's windows: where
    // the monitors' scales differ, a drag keeps to the monitor it started on.
    void PointerEvent(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                      QPoint point);
    // X11: maps the window ahead, beyond the screen's edge (within the wait).
    void Park();
    // Puts the window over every monitor (X11), or over the primary one (Wayland, where
    // the compositor places a full-screen window on an output), and notes where its
    // top-left corner lies in the picture.
    void CoverTheMonitors();
    void CoverEachMonitor(QScreen* primary);
    // The monitor (in picture pixels) that holds `point`, or the nearest one.
    QRect MonitorAt(QPoint point) const;
    // Copies the surface over `deviceArea` to the windows before returning.
    void RepaintNow(const QRegion& deviceArea);
    // The same for one window whose top-left corner lies at `origin` of the picture, at
    // `scale` picture pixels per logical pixel; and its paint, which returns the picture
    // pixels painted.
    static void RepaintPicture(QWidget& window, const QRegion& pictureArea, QPoint origin,
                               qreal scale);
    static qint64 PaintPicture(QWidget& window, const QImage* content, const QRegion& logicalArea,
                               QPoint origin, qreal scale);
    // Where a monitor's scale is fractional the toolkit cannot show the picture's pixels
    // as they are: a layer beneath each such window shows them (Wayland), once the windows
    // are up. Its windows are made translucent for it before they are shown.
    static bool Fractional(qreal scale) { return scale != std::floor(scale); }
    void ShowPictureBeneath();
    void RemovePictureBeneath();
    // Paints transparency over `logicalArea`, where a layer beneath shows the picture.
    static void PaintTransparent(QWidget& window, const QRegion& logicalArea);
    // Grabs the pointer and the keyboard for the overlay (asked again until granted),
    // and lets them go.
    void TakeInput();
    void ReleaseInput();
    // The pointer's device pixel for the keyboard, and moving the pointer there.
    QPoint KeyboardPoint() const;
    void MovePointerTo(QPoint devicePoint);
    // Shows the selection's size next to its moving corner (only inside ShowModal).
    void ShowSelectionSize();

    int FAnchorX = 0;
    int FAnchorY = 0;
    int FCurrentX = 0;
    int FCurrentY = 0;
    TRect FSelRect;
    std::unique_ptr<platform::FrozenScreen> FScreenBitmap;
    QImage FSelBitmap;
    bool FFrozen = false;
    // A left press on the picture started a selection that no release has ended yet.
    bool FSelecting = false;
    bool FInputTaken = false;
    bool FInputAskedAgain = false; // TakeInput runs again shortly

    // What has been drawn on and erased from the frozen picture since the last erase
    // that took every outline away: enough to tell the window's pixels (Surface).
    struct TOutlineStep {
        bool Erase = false;
        QRegion Band;                               // Erase
        int AnchorX = 0, AnchorY = 0, X = 0, Y = 0; // an outline drawn, from phase Phase
        std::uint8_t Phase = 0;
    };
    std::vector<TOutlineStep> FOutlineSteps;
    bool FShownByServer = false;
    QRegion FErasedRegion;
    qint64 FPaintedArea = 0;
    // Where the window's top-left corner lies in the picture, picture pixels per logical
    // pixel (0: the window's device pixel ratio), and every monitor there.
    QPoint FWindowOrigin;
    qreal FScale = 0;
    std::vector<QRect> FMonitors;
    // The other monitors' windows, and whether a drag keeps to its monitor.
    std::vector<TCaptureRectMonitor*> FMonitorWindows;
    // A layer beneath the window shows its part of the picture (ShowPictureBeneath).
    bool FPictureBeneath = false;
    bool FScalesDiffer = false;
    QRect FDragMonitor; // the monitor the selection started on
    // X11: the window mapped ahead beyond the screen's edge (Park), and whether it is still
    // there: its show is then the move to its place.
    std::unique_ptr<platform::ParkedWindow> FParkedWindow;
    bool FParked = false;
    int FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
    // Where the window saw the mouse event now being handled, before Qt rounded it to a
    // whole logical pixel for the widget (on a scaled screen that loses device pixels).
    QPointF FWindowPoint;
    bool FWindowPointValid = false;

    // A selection started with Enter or Space, waiting for its second press.
    bool FKeySelecting = false;
    // Where the keyboard last put the pointer: in device pixels, and the logical point
    // the pointer went to, global (a device pixel finer than a logical one is kept here).
    QPoint FKeyPoint;
    QPoint FKeyPointLogical;
    bool FKeyPointValid = false;
    bool FShowSize = false;
    QLabel* FSizeLabel = nullptr;
};

// The overlay of the selection capture in progress; null at any other time.
extern TCaptureRectForm* CaptureRectForm;
