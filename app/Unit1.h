#pragma once
// The main window: what to capture (three mutually exclusive boxes), the base name of
// the saved files, Browse (the folder picker), Capture and Close. It owns the one
// screen-capture component of the program.
#include "capture/DwenCapture.h"
#include "platform/widgets/XpControls.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    TDwenScreenCapture* DwenScreenCapture1;
    TxpButton* xpButton1;
    QGroupBox* GroupBox1;
    TxpCheckBox* xpCheckBox1;
    TxpCheckBox* xpCheckBox2;
    TxpCheckBox* xpCheckBox3;
    TxpButton* xpButton2;
    QGroupBox* GroupBox2;
    TxpButton* xpButton3;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;

    // The capture command: names the file, captures in the ticked mode, saves the JPEG.
    void xpButton1Click(QObject* Sender);
    // Shows the folder picker without waiting for it, in front of the other windows.
    void xpButton3Click(QObject* Sender);
    // Closes the main window, which ends the program.
    void xpButton2Click(QObject* Sender);
    // The mode rule: a box that becomes ticked unticks the other two.
    void xpCheckBox1Click(QObject* Sender);
    void xpCheckBox2Click(QObject* Sender);
    void xpCheckBox3Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CentreByFrame();
    // The next Entire Screen picture's storage made ready once the program is idle.
    void ReadyTheNextPictureWhenIdle();

    bool m_placed = false;
    // Centred before the window manager framed it: centred again once it is on the screen.
    bool m_centringOnFrame = false;
};

extern TForm1* Form1;
