// The window program's entry (the program's own entry, app/entry/Main.cpp, loads this
// library for everything it does not answer itself): the application and its title, the main window
// (the main form), the folder picker (created hidden, after the main window), then the message loop
// until the main window closes. No configuration, nothing kept between runs; the command line
// (CommandLine.h) can ask for one capture without any window instead.
#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/loader/ToolkitEnd.h"
#include "platform/x11/X11Screen.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The write end of the pipe that turns a termination signal into an event.
int quitRequests = -1;

void requestQuit(int) {
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(quitRequests, &byte, 1);
    errno = savedErrno;
}

// SIGTERM, SIGINT and SIGHUP end the program as its Close button does, from the event
// loop: a capture or a save in progress runs to its end first, so a file is written
// whole or not at all. The returned descriptor becomes readable on such a signal.
int quitOnTerminationSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1; // the signals keep their default action
    quitRequests = fds[1];
    struct sigaction action {};
    action.sa_handler = requestQuit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return fds[0];
}

} // namespace

extern "C" __attribute__((visibility("default"))) int quorbel_window_main(int argc, char* argv[]) {
    // The entry has opened the standard descriptors and set SIGPIPE and SIGXFSZ aside.
    if (const std::optional<int> exitCode = RunBeforeApplication(argc, argv))
        return *exitCode;
    EndOnLostDisplay();
    QApplication application(argc, argv);
    // The name, not a display name: Qt would append a display name to every window
    // title ("Select a folder — Quorbel"), and each window has its caption of its own.
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    // Qt starts on a colormap display but cannot paint there (the first window crashes
    // it, and a message box would show empty): say why on the terminal and stop.
    if (platform::x11::displayHasPalette()) {
        std::fprintf(stderr, "Quorbel: %s\n",
                     qUtf8Printable(platform::x11::paletteDisplayMessage()));
        return ExitFailed;
    }
    // The toolkit has taken its own options out of argc and argv.
    if (const std::optional<int> exitCode = RunCommandLine(argc, argv)) {
        FinishApplication();
        platform::endBeforeToolkitTeardown(*exitCode);
        return *exitCode;
    }

    // Only the windows end this way: a one-shot capture and the clipboard keeper keep
    // the signals' default action.
    const int quitSignals = quitOnTerminationSignals();
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (quitSignals >= 0) {
        quitNotifier = std::make_unique<QSocketNotifier>(quitSignals, QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [quitSignals] {
            char drained[64];
            while (::read(quitSignals, drained, sizeof drained) > 0) {
            }
            QApplication::quit();
        });
    }

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;

    Form1->show();
    const int result = QApplication::exec();
    FinishApplication();
    platform::endBeforeToolkitTeardown(result);
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
