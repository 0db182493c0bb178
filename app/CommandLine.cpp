#include "app/CommandLine.h"

#include "app/CaptureCommand.h"
#include "app/FolderText.h"
#include "capture/DwenCapture.h"
#include "platform/clipboard/ClipboardKeeper.h"
#include "platform/core/Exceptions.h"
#include "platform/loader/DisplayCheck.h"
#include "platform/output/Files.h"
#include "platform/widgets/ErrorBox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef QUORBEL_VERSION
#define QUORBEL_VERSION "0"
#endif

namespace {

struct Options {
    QCommandLineOption capture{QStringLiteral("capture"),
                               QStringLiteral("Take one capture without showing any window: "
                                              "the entire screen, the active window, or a "
                                              "selection dragged on the frozen screen."),
                               QStringLiteral("screen|window|selection")};
    QCommandLineOption folder{QStringLiteral("folder"),
                              QStringLiteral("The folder text, used exactly as typed, like the "
                                             "folder picker's field: end it with \"/\". Default: "
                                             "the desktop folder."),
                              QStringLiteral("text")};
    QCommandLineOption name{QStringLiteral("name"),
                            QStringLiteral("The base name of the file. Default: capture."),
                            QStringLiteral("base")};
    // What --name becomes before the toolkit, which takes "--name" as its own, sees it.
    QCommandLineOption baseName{QStringLiteral("base-name"), QString(), QStringLiteral("base")};
    QCommandLineOption delay{QStringLiteral("delay"),
                             QStringLiteral("Milliseconds to wait before the pixels are taken. "
                                            "Default: 500."),
                             QStringLiteral("ms")};
};

void configure(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(
        QStringLiteral("Captures the screen, the active window or a selection as a JPEG file "
                       "(first free number: capture1.jpg, capture2.jpg, ...) and puts the "
                       "picture on the clipboard.\n"
                       "Exit status: 0 captured (the path is printed), 1 selection cancelled, "
                       "2 error, 64 usage error."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.capture, options.folder, options.name, options.delay});
    QCommandLineOption hidden = options.baseName;
    hidden.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(hidden);
}

// Paths as their own bytes: a folder or a name from the command line need not be UTF-8.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = platform::toNativePath(text);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QCommandLineParser& parser, const QString& message) {
    print(stderr, QStringLiteral("quorbel: %1\n\n%2").arg(message, parser.helpText()));
    return ExitUsage;
}

QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isAbort(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The exit status should the display go away now.
std::atomic<int> statusOnLostDisplay{ExitFailed};

// Whether a one-shot capture wrote a picture: then the clipboard's fate is worth a word.
bool oneShotCaptured = false;

int captureOnce(CaptureMode mode, const QString& folderText, const QString& baseName, int delay) {
    TDwenScreenCapture component;
    const CaptureOutcome outcome =
        RunCaptureCommand(component, {mode, folderText, baseName, delay});
    if (!outcome.path.isEmpty())
        print(stdout, outcome.path + u'\n');
    oneShotCaptured = !outcome.path.isEmpty();
    int status = ExitCaptured;
    if (outcome.error && !isAbort(outcome.error)) {
        print(stderr, platform::errorBoxText(messageOf(outcome.error)) + u'\n');
        status = ExitFailed;
    } else if (outcome.path.isEmpty()) {
        print(stderr, QStringLiteral("cancelled\n"));
        status = ExitCancelled;
    }
    // What is left (the clipboard's hand-over) no longer changes the outcome.
    statusOnLostDisplay = status;
    return status;
}

QtMessageHandler toolkitMessageHandler = nullptr;

// How the toolkit says that its display connection broke, right before it ends the
// process with exit(1), the status of a cancelled selection.
bool isLostDisplay(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(u"The X11 connection broke") ||
                                    message.startsWith(u"The Wayland connection broke") ||
                                    message.startsWith(u"The Wayland connection experienced"));
}

// The toolkit says so in a warning, which logging rules may silence
// (QT_LOGGING_RULES="*.warning=false"): then it would end the process with no word at
// all. Every category's warnings reach the handler below, and those the rules silenced
// go no further than the lost display's check.
QLoggingCategory::CategoryFilter toolkitCategoryFilter = nullptr;
QMutex silencedMutex;
QSet<QByteArray>& silencedWarnings() {
    static QSet<QByteArray> names;
    return names;
}

void keepWarnings(QLoggingCategory* category) {
    if (toolkitCategoryFilter)
        toolkitCategoryFilter(category);
    if (category->isWarningEnabled())
        return;
    {
        const QMutexLocker lock(&silencedMutex);
        silencedWarnings().insert(QByteArray(category->categoryName()));
    }
    category->setEnabled(QtWarningMsg, true);
}

bool silenced(QtMsgType type, const QMessageLogContext& context) {
    if (type != QtWarningMsg)
        return false;
    const QMutexLocker lock(&silencedMutex);
    return silencedWarnings().contains(QByteArray(context.category ? context.category : "default"));
}

void handleToolkitMessage(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (isLostDisplay(type, message)) {
        // Nothing can be shown or handed on without a display; a file being written is
        // never in this state (saving runs no event loop), so ending now breaks no file.
        std::fflush(stdout);
        print(stderr, QStringLiteral("quorbel: Lost the connection to the display.\n"));
        ::_exit(statusOnLostDisplay);
    }
    if (silenced(type, context))
        return;
    if (toolkitMessageHandler)
        toolkitMessageHandler(type, context, message);
}

// The arguments as their bytes, each kept exactly (see fromNativePath).
QStringList nativeArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(platform::fromNativePath(QByteArray(argv[i])));
    return arguments;
}

// The toolkit takes "-name" and "--name" (the X resource name) out of the arguments before
// the program sees them. Quorbel's --name is the base name, so it is renamed first; the
// toolkit's own "-name" stays the toolkit's. Without a value the toolkit leaves it alone,
// and the usage error names --name as the user typed it.
void ProtectNameOption(int argc, char* argv[]) {
    static std::vector<std::string> renamed;
    renamed.reserve(std::size_t(argc)); // no reallocation: argv points into the strings
    static char baseName[] = "--base-name";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--")
            break;
        if (arg == "--capture" || arg == "--folder" || arg == "--delay") {
            ++i; // their values are never options
        } else if (arg == "--name" && i + 1 < argc) {
            argv[i] = baseName;
            ++i;
        } else if (arg.starts_with("--name=")) {
            renamed.push_back("--base-name=" + std::string(arg.substr(7)));
            argv[i] = renamed.back().data();
        }
    }
}

} // namespace

std::optional<int> RunBeforeApplication(int argc, char* argv[]) {
    if (platform::isClipboardKeeper(argc, argv))
        return platform::runClipboardKeeper(argc, argv);
    ProtectNameOption(argc, argv);
    const std::optional<QString> problem = platform::displayProblem(argc, argv);
    if (!problem)
        return std::nullopt;
    // Help and version need no display; everything else does.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorbel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));
    QCommandLineParser parser;
    const Options options;
    configure(parser, options);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    print(stderr, QStringLiteral("quorbel: %1\n").arg(platform::errorBoxText(*problem)));
    return ExitFailed;
}

void EndOnLostDisplay() {
    toolkitMessageHandler = qInstallMessageHandler(handleToolkitMessage);
    toolkitCategoryFilter = QLoggingCategory::installFilter(keepWarnings);
}

std::optional<int> RunCommandLine(int argc, char* argv[]) {
    const QStringList arguments = nativeArguments(argc, argv);
    if (arguments.size() <= 1)
        return std::nullopt;
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));
    QCommandLineParser parser;
    const Options options;
    configure(parser, options);
    if (!parser.parse(arguments))
        return usageError(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            parser,
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (!parser.isSet(options.capture)) {
        if (parser.isSet(options.folder) || parser.isSet(options.name) ||
            parser.isSet(options.baseName) || parser.isSet(options.delay))
            return usageError(parser, QStringLiteral("--folder, --name and --delay go with "
                                                     "--capture"));
        return std::nullopt;
    }

    const QString modeText = parser.value(options.capture);
    CaptureMode mode = CaptureMode::None;
    if (modeText == u"screen")
        mode = CaptureMode::EntireScreen;
    else if (modeText == u"window")
        mode = CaptureMode::ActiveWindow;
    else if (modeText == u"selection")
        mode = CaptureMode::Selection;
    else
        return usageError(parser, QStringLiteral("unknown capture mode \"%1\" (screen, window or "
                                                 "selection)")
                                      .arg(modeText));

    int delay = TDwenScreenCapture::DefaultDelay;
    if (parser.isSet(options.delay)) {
        bool ok = false;
        delay = parser.value(options.delay).toInt(&ok);
        if (!ok || delay < 0)
            return usageError(parser, QStringLiteral("--delay needs a whole number of "
                                                     "milliseconds, 0 or more"));
    }
    const QString folderText =
        parser.isSet(options.folder) ? parser.value(options.folder) : InitialFolderText();
    const QString baseName = parser.isSet(options.baseName) ? parser.value(options.baseName)
                             : parser.isSet(options.name)   ? parser.value(options.name)
                                                            : QStringLiteral("capture");
    return captureOnce(mode, folderText, baseName, delay);
}

void FinishApplication() noexcept {
    const platform::ClipboardAfterExit kept = platform::keepClipboardAfterExit();
    if (oneShotCaptured && kept == platform::ClipboardAfterExit::CannotKeep)
        print(stderr, QStringLiteral("quorbel: notice: the picture is not on the clipboard: this "
                                     "desktop lets only a program with the keyboard focus set "
                                     "the clipboard\n"));
}
