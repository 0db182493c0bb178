// Program entry: the application and its title, the main window (the main form), the
// folder picker (created hidden, after the main window), then the message loop until
// the main window closes. No command line, no configuration, nothing kept between runs.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/x11/X11Screen.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The name, not a display name: Qt would append a display name to every window
    // title ("Select a folder — Quorbel"), and each window has its caption of its own.
    QApplication::setApplicationName(QStringLiteral("Quorbel"));

    // Qt starts on a colormap display but cannot paint there (the first window crashes
    // it, and a message box would show empty): say why on the terminal and stop.
    if (platform::x11::displayHasPalette()) {
        std::fprintf(stderr, "Quorbel: %s\n",
                     qUtf8Printable(platform::x11::paletteDisplayMessage()));
        return 2;
    }

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;

    Form1->show();
    const int result = QApplication::exec();
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
