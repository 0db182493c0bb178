// Program entry: the application and its title, the main window (the main form), the
// folder picker (created hidden, after the main window), then the message loop until
// the main window closes. No configuration, nothing kept between runs; the command line
// (CommandLine.h) can ask for one capture without any window instead.
#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "app/Unit2.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    if (const std::optional<int> exitCode = RunBeforeApplication(argc, argv))
        return *exitCode;
    QApplication application(argc, argv);
    // The name, not a display name: Qt would append a display name to every window
    // title ("Select a folder — Quorbel"), and each window has its caption of its own.
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    if (const std::optional<int> exitCode = RunCommandLine()) {
        FinishApplication();
        return *exitCode;
    }

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;

    Form1->show();
    const int result = QApplication::exec();
    FinishApplication();
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
