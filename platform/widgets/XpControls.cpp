#include "platform/widgets/XpControls.h"

#include "platform/widgets/ErrorBox.h"

#include <QKeyEvent>

namespace {
bool isEnter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

template <class Control> void fireOnClick(Control* control) {
    if (control->OnClick)
        platform::guarded([control] { control->OnClick(control); });
}
} // namespace

TxpButton::TxpButton(QWidget* parent) : QPushButton(parent) {
    // Never a default button: Enter clicks only the button that has the focus.
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QAbstractButton::clicked, this, [this] { fireOnClick(this); });
}

void TxpButton::keyPressEvent(QKeyEvent* e) {
    if (isEnter(e)) {
        // Held down, the key repeats: only the first press counts, and no repeat may
        // travel on to the window.
        if (!e->isAutoRepeat()) {
            m_enterDown = true;
            setDown(true);
        }
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

void TxpButton::keyReleaseEvent(QKeyEvent* e) {
    if (isEnter(e) && !e->isAutoRepeat() && m_enterDown) {
        m_enterDown = false;
        setDown(false);
        e->accept();
        click();
        return;
    }
    QPushButton::keyReleaseEvent(e);
}

void TxpButton::focusOutEvent(QFocusEvent* e) {
    // An Enter pressed here and released after the focus moved on clicks nothing.
    m_enterDown = false;
    QPushButton::focusOutEvent(e);
}

TxpCheckBox::TxpCheckBox(QWidget* parent) : QCheckBox(parent) {
    connect(this, &QAbstractButton::clicked, this, [this] { fireOnClick(this); });
}
