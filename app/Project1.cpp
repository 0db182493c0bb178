// Program entry: the application and its title, the main window (the main form), the
// folder picker (created hidden, after the main window), then the message loop until
// the main window closes. No command line, no configuration, nothing kept between runs.
#include "app/Unit1.h"
#include "app/Unit2.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorbel"));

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
