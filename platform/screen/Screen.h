#pragma once
// The one seam between the program and the display server: the screen's pixels, the
// active window, and taking the program's windows off the screen. One implementation
// per back end (X11, Wayland) and a null one for tests, chosen once at start.
//
// Pixels: every rectangle here is in device pixels of the whole desktop (the X root
// window's coordinates; on Wayland the output's buffer pixels), never Qt's logical
// pixels.
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// The screen frozen for the selection overlay: the still picture, the window that shows
// it, and outline pixels drawn over it. Coordinates are the window's device pixels,
// which are the picture's. Drawing and clearing show on the window at once.
class FrozenScreen {
public:
    virtual ~FrozenScreen() = default;

    // The picture's size: the whole desktop's in device pixels.
    virtual QSize size() const = 0;

    // Makes `window` (top-level, covering the whole desktop from its origin) show the
    // picture. True when
    // the display server shows it by itself from now on: the window must then never paint
    // (content() is null). Throws platform::Exception when the picture cannot be made.
    virtual bool showIn(QWindow& window) = 0;

    // Right after the window shown by the server was asked onto the screen: puts right
    // from the picture whatever the screen has drawn since the freeze, which the window
    // may show until then; frozen under the window (Screen::freezeUnder), reads the
    // picture from under it now. Does nothing after its first call, or where the program
    // shows the picture itself.
    virtual void windowShown() {}

    // The window's pixels as the program keeps them, for its paint handler; null when the
    // display server keeps and shows them.
    virtual const QImage* content() const = 0;

    // Sets every point (those off the picture are left out) to `colour`.
    virtual void drawPixels(const std::vector<QPoint>& points, QRgb colour) = 0;

    // Shows the frozen picture again over `area`: outline pixels there are gone.
    virtual void clearBand(const QRegion& area) = 0;

    // The frozen pixels of `rect` (Format_RGB32), never an outline pixel; parts of `rect`
    // off the picture are black. Throws platform::Exception.
    virtual QImage readBack(const QRect& rect) = 0;

    // Shows `part` of the picture (outline pixels included, drawn and cleared there at
    // once) in a layer of the display server's own right beneath `window`, unscaled:
    // device pixel for device pixel. For a monitor whose scale is not a whole number,
    // where the toolkit draws the window at the next whole scale and the server scales
    // that down. `window` is a shown top-level window of the program over the monitor,
    // `logicalSize` its size. True when the layer is up: the window (translucent) must
    // then paint only transparency over it. False where the server offers no such layer:
    // the window paints content() as before.
    virtual bool showBeneath(QWindow& window, const QRect& part, const QSize& logicalSize) {
        (void)window, (void)part, (void)logicalSize;
        return false;
    }

    // Takes every layer of showBeneath down: before their windows go.
    virtual void removeLayers() {}
};

// A window held on the screen where nobody sees it, so that showing it is one move
// (Screen::parkWindow).
class ParkedWindow {
public:
    virtual ~ParkedWindow() = default;
    // Brings the window to the place the toolkit gave it, above every other window; once.
    virtual void unpark() = 0;
    // After the window was hidden unseen: puts it back at the toolkit's place, so that a
    // later show maps it there as any window.
    virtual void release() = 0;
};

class Screen {
public:
    virtual ~Screen() = default;

    // "x11", "wayland" or "null" (or "none" where no back end serves the platform).
    virtual QString name() const = 0;

    // The whole desktop over all monitors, from the origin.
    virtual QRect desktopRect() = 0;

    // The primary screen's rectangle on the desktop (need not start at 0,0).
    virtual QRect primaryScreenRect() = 0;

    // Every monitor's rectangle on the desktop (X11: RandR's monitors; Wayland: the
    // outputs), the primary first. This default knows only the primary one.
    virtual std::vector<QRect> monitorRects() { return {primaryScreenRect()}; }

    // The rectangle of the window in front, its title bar and frame included. Empty when
    // no window is active (then the whole desktop is the active surface).
    virtual std::optional<QRect> activeWindowRect() = 0;

    // Copies the desktop's pixels over `area` into `into`, which must already be
    // Format_RGB32 of area's size. Parts of `area` outside the desktop come out black;
    // the unused alpha byte is 0xff. Throws platform::Exception when the screen cannot
    // be read. On failure `into` keeps what it held.
    virtual void grab(QImage& into, const QRect& area) = 0;

    // The frozen picture for the selection overlay: the whole desktop (desktopRect), every
    // monitor, as it is now.
    virtual QImage freeze();

    // What the window manager has put around `window`, a shown top-level window of the
    // program (title bar and borders), in Qt's logical pixels; none without one. This
    // default asks Qt, which may not have heard of a frame yet.
    virtual QMargins windowFrame(const QWidget& window);

    // The same held where it shows best: on X11 the picture stays in the display server,
    // which shows it in the overlay's window with no painting by the program and keeps
    // the program's memory free of it. Elsewhere the picture of freeze(), kept here.
    virtual std::unique_ptr<FrozenScreen> freezeInServer();

    // The same for the overlay's window waiting beyond the screen's edge, which it brings
    // over the whole desktop (its unpark) as it freezes: where a window without a
    // background keeps the screen's pixels, the screen stands still under it from then
    // on, and the picture is read from under it later, at the window's show
    // (FrozenScreen::windowShown) or at its first use, so that the server's copy does
    // not hold up what the show waits for. Elsewhere the copy comes first.
    virtual std::unique_ptr<FrozenScreen> freezeUnder(ParkedWindow& window) {
        std::unique_ptr<FrozenScreen> picture = freezeInServer();
        window.unpark();
        return picture;
    }

    // Spare time before freezeInServer (the wait before the overlay): gets its storage
    // ready, so the freeze itself is one copy.
    virtual void prepareFreeze() {}

    // `window` (top-level, made, not yet shown) put where showing it maps it unseen, beyond
    // the screen's edge, for as long as the result lives; the caller shows it next, and
    // unpark() brings it to its place in one request, with nothing for the toolkit to ask.
    // Null where the back end cannot: the window then shows as any other.
    virtual std::unique_ptr<ParkedWindow> parkWindow(QWindow& window) {
        (void)window;
        return nullptr;
    }

    // A picture of `size` (Format_RGB32) that nothing else shares, ready for grab() to
    // fill at once: its memory is already in place, and on X11 it is shared with the
    // server, so the grab lands in it without a copy. Throws EOutOfResources.
    virtual QImage newPicture(const QSize& size);

    // Idle time: gets the storage of a later grab of `size` ready (unless it is), so that
    // neither the first capture nor one while an earlier picture is still held elsewhere
    // costs fresh memory. Returns at once; the work goes on from the event loop.
    virtual void prepareSpare(const QSize& size) { (void)size; }

    // Hides `windows` (shown top-level windows of the program) and returns once the
    // display server has really taken them off the screen.
    virtual void hideWindows(const std::vector<QWidget*>& windows) = 0;

    // hideWindows in two halves: asks for the windows to go and returns at once; the
    // call it returns waits until the display server has taken them off the screen.
    virtual std::function<void()> beginHideWindows(const std::vector<QWidget*>& windows);

    // The keyboard grabbed for `window` (shown) in two halves: asks and returns at once;
    // the call it returns tells whether the display server granted it. The answer comes
    // meanwhile, while the program asks for something else.
    virtual std::function<bool()> beginGrabKeyboard(QWindow& window);

    // Right before the program sets the clipboard, so that clipboardAccepted can tell what
    // became of that very set.
    virtual void clipboardAboutToBeSet() {}

    // Right after the program set the clipboard: whether the server accepted it. A
    // clipboard manager that took the contents over from the program counts as accepted.
    virtual bool clipboardAccepted() = 0;
};

// The back end for this session, chosen on first use: QUORBEL_SCREEN (x11, wayland or
// null, the last for tests) when set, else from the toolkit's platform ("xcb" or
// "wayland"). On any other platform (offscreen, vnc...) the program runs, but every
// capture fails and says so. Provided by platform/loader (quorbel_loader), like
// setScreen and ApplicationMinimizer: whoever uses them links that library.
Screen& screen();

// A picture held as freezeInServer holds it in the program (a failed freeze's stand-in).
std::unique_ptr<FrozenScreen> frozenPicture(QImage picture);

// Replaces the session's back end (tests); nullptr goes back to choosing on next use.
void setScreen(std::unique_ptr<Screen> replacement);

// Blocks the calling (GUI) thread; processes no events. Non-positive values wait nothing.
void blockingSleep(int milliseconds);
// The same up to a point in time; one already past waits nothing.
void blockingSleepUntil(std::chrono::steady_clock::time_point until);

// Takes the program's visible top-level windows off the screen for its lifetime and
// brings exactly those back (and activates the main window) when it ends. A window that
// was minimized (iconified) before comes back as a normal window. Does nothing when
// constructed inactive. Before the constructor returns, the windows are really off the
// screen (Screen::hideWindows), unless told to confirm that later.
class ApplicationMinimizer {
public:
    enum class Confirm { Now, Later };
    explicit ApplicationMinimizer(bool active, Confirm confirm = Confirm::Now);
    // With Confirm::Later: returns once the windows are really off the screen. Lets the
    // wait for the display server run inside a delay that starts with the request.
    void awaitHidden();
    ~ApplicationMinimizer();
    ApplicationMinimizer(const ApplicationMinimizer&) = delete;
    ApplicationMinimizer& operator=(const ApplicationMinimizer&) = delete;

private:
    struct Hidden;
    std::unique_ptr<Hidden> m_hidden;
};

} // namespace platform
