// Program entry: the application, its title, the main window, the folder picker
// (hidden), then the message loop until the main window closes.
#include "app/Unit2.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorbel"));
    QApplication::setApplicationName(QStringLiteral("Quorbel"));

    QWidget Form1;
    Form1.setWindowTitle(QStringLiteral("Quorbel"));
    TForm2 form2;
    Form2 = &form2;
    Form1.show();
    return application.exec();
}
