#pragma once
// The real quorbel binary as a child of an end-to-end test: its output goes to the test's
// own, and it is killed at the end should it still run.
#include "tests/support/Peers.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace testing_support {

class QuorbelProcess : public QProcess {
public:
    QuorbelProcess() { setProcessChannelMode(QProcess::ForwardedChannels); }
    ~QuorbelProcess() override {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished();
        }
    }

    void run(const QProcessEnvironment& environment, const QString& workingDirectory) {
        setProcessEnvironment(environment);
        setWorkingDirectory(workingDirectory);
        start(quorbelBinary(), {});
    }

    // The first of its shown windows titled exactly `title` (an xdotool window id);
    // empty when there is none.
    QString visibleWindow(const QString& title) const {
        const CommandResult r = runCommand(QStringLiteral("xdotool"),
                                           {QStringLiteral("search"), QStringLiteral("--all"),
                                            QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(processId()),
                                            QStringLiteral("--name"), u'^' + title + u'$'});
        const QStringList found = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        return r.ok() && !found.isEmpty() ? found.first() : QString();
    }

    // Once it has started and shows its main window: that window; empty otherwise.
    QString mainWindowShown() {
        QString main;
        if (waitForStarted())
            waitUntil([&] { return !(main = visibleWindow(QStringLiteral("Quorbel"))).isEmpty(); });
        return main;
    }
};

} // namespace testing_support
