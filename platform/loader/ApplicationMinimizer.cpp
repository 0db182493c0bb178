// Taking the program's windows off the screen around a capture, and bringing them back.
#include "platform/screen/Screen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <utility>

namespace platform {

struct ApplicationMinimizer::Hidden {
    struct Window {
        QPointer<QWidget> widget;
        bool wasMinimized;
    };
    std::vector<Window> windows;
    QPointer<QWidget> mainWindow;
    std::function<void()> confirm; // waits for the server, once
};

namespace {

bool takesPartInMinimize(const QWidget* w) {
    if (!w->isVisible())
        return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

} // namespace

ApplicationMinimizer::ApplicationMinimizer(bool active, Confirm confirm) {
    if (!active)
        return;
    auto hidden = std::make_unique<Hidden>();
    std::vector<QWidget*> windows;
    const QWidget* activeWindow = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!takesPartInMinimize(w))
            continue;
        hidden->windows.push_back({w, w->isMinimized()});
        windows.push_back(w);
        if (w == activeWindow || !hidden->mainWindow)
            hidden->mainWindow = w;
    }
    m_hidden = std::move(hidden);
    if (confirm == Confirm::Now)
        screen().hideWindows(windows);
    else
        m_hidden->confirm = screen().beginHideWindows(windows);
}

void ApplicationMinimizer::awaitHidden() {
    if (m_hidden && m_hidden->confirm)
        std::exchange(m_hidden->confirm, nullptr)();
}

ApplicationMinimizer::~ApplicationMinimizer() {
    if (!m_hidden)
        return;
    for (const Hidden::Window& window : m_hidden->windows) {
        if (!window.widget)
            continue; // closed meanwhile
        if (window.wasMinimized)
            window.widget->setWindowState(window.widget->windowState() & ~Qt::WindowMinimized);
        window.widget->show();
    }
    if (QWidget* main = m_hidden->mainWindow) {
        main->raise();
        QWindow* handle = main->windowHandle();
        if (!handle)
            return;
        // Asked of the window manager (or, without one, of the server) directly:
        // QWidget::activateWindow asks nothing while Qt still counts the window as active.
        handle->requestActivate();
        // Qt has not processed the focus leaving (no events ran since the hide), so it will
        // see no change when focus comes back, while the hide already cleared the active
        // widget: keyboard input would reach no widget. Tell it; should the focus not come
        // back after all, the focus-out Qt has yet to process clears this again.
        if (QGuiApplication::focusWindow() == handle)
            QApplication::setActiveWindow(main);
    }
}

} // namespace platform
