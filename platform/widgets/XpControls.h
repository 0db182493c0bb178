#pragma once
// The push button and check box of the main window and the folder picker. Their look
// is the toolkit's; what matters is when OnClick fires:
//  - a left click (press and release on the control), Space pressed and released while
//    focused, and for the button also Enter; the second press of a double-click counts
//    as one more click (Qt delivers press, release, double-click, release, and the
//    double-click is handled as a press, so no extra code is needed);
//  - assigning Checked from code fires nothing.
// OnClick runs inside the error-box guard, so no exception leaves a handler.
#include "platform/core/Events.h"

#include <QCheckBox>
#include <QPushButton>

class TxpButton : public QPushButton {
    Q_OBJECT
public:
    explicit TxpButton(QWidget* parent = nullptr);
    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool m_enterDown = false;
};

class TxpCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TxpCheckBox(QWidget* parent = nullptr);
    TNotifyEvent OnClick;

    bool Checked() const { return isChecked(); }
    // Repaints only: no handler runs.
    void setChecked(bool checked) { QCheckBox::setChecked(checked); }
};
