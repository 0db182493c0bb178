// What CTest reports for a test program is what happened in it: a failed case always
// makes the program failed, even beside a skipped one; skipped cases without a failure
// show as skipped, never as passed. Checked through CTest itself, on a test file of
// its own that registers the program in each way that this build registers its tests.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

QString outcomesProgram() {
    return QString::fromLocal8Bit(qgetenv("QUORBEL_OUTCOMES"));
}

int exitCodeFor(const QString& filter) {
    QProcess program;
    program.start(outcomesProgram(), {QStringLiteral("--gtest_filter=") + filter});
    EXPECT_TRUE(program.waitForFinished(60000));
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

} // namespace

TEST(Outcomes, ExitStatusTellsFailedSkippedPassed) {
    ASSERT_FALSE(outcomesProgram().isEmpty());
    const struct {
        const char* filter;
        int code;
    } cases[] = {
        {"Outcome.Passes", 0},
        {"Outcome.SkipsItself", 77},
        {"Outcome.Passes:Outcome.SkipsItself", 77},
        {"Outcome.Fails", 1},
        {"Outcome.SkipsItself:Outcome.Fails", 1},
        {"Outcome.Passes:Outcome.SkipsItself:Outcome.Fails", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exitCodeFor(QString::fromUtf8(c.filter)), c.code) << c.filter;
}

namespace {

// The properties that decide a test's outcome, as this build registers each of its test
// programs (asked of CTest in the build folder, the test's working directory): one set
// of them per distinct way of registering.
std::vector<QByteArray> registrations() {
    QProcess ctest;
    ctest.start(QStringLiteral("ctest"), {QStringLiteral("--show-only=json-v1")});
    EXPECT_TRUE(ctest.waitForFinished(60000));
    const QJsonArray tests =
        QJsonDocument::fromJson(ctest.readAllStandardOutput()).object().value("tests").toArray();
    std::set<QByteArray> distinct;
    for (const QJsonValue& test : tests) {
        const QString name = test.toObject().value("name").toString();
        if (!name.contains(QRegularExpression(QStringLiteral("^(unit|x11|wm|wayland)\\."))))
            continue;
        QByteArray properties;
        for (const QJsonValue& property : test.toObject().value("properties").toArray()) {
            const QString key = property.toObject().value("name").toString();
            const QJsonValue value = property.toObject().value("value");
            if (key == "SKIP_RETURN_CODE")
                properties += " SKIP_RETURN_CODE " + QByteArray::number(value.toInt());
            else if (key == "WILL_FAIL")
                properties += QByteArray(" WILL_FAIL ") + (value.toBool() ? "ON" : "OFF");
            else if (key.endsWith("_REGULAR_EXPRESSION"))
                for (const QJsonValue& expression : value.toArray())
                    properties +=
                        ' ' + key.toUtf8() + " [=[" + expression.toString().toUtf8() + "]=]";
        }
        distinct.insert(properties);
    }
    return {distinct.begin(), distinct.end()};
}

} // namespace

TEST(Outcomes, CTestShowsAFailureBesideASkipAsFailed) {
    ASSERT_FALSE(outcomesProgram().isEmpty());
    const std::vector<QByteArray> ways = registrations();
    ASSERT_FALSE(ways.empty());
    for (const QByteArray& properties : ways) {
        SCOPED_TRACE(properties.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("CTestTestfile.cmake")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray program = outcomesProgram().toLocal8Bit();
        const struct {
            const char* name;
            const char* filter;
        } tests[] = {
            {"skip_and_fail", "Outcome.SkipsItself:Outcome.Fails"},
            {"skip_only", "Outcome.Passes:Outcome.SkipsItself"},
            {"pass_only", "Outcome.Passes"},
        };
        for (const auto& t : tests) {
            file.write(QByteArray("add_test(") + t.name + " \"" + program +
                       "\" --gtest_filter=" + t.filter + ")\n");
            if (!properties.isEmpty())
                file.write(QByteArray("set_tests_properties(") + t.name + " PROPERTIES" +
                           properties + ")\n");
        }
        file.close();

        QProcess ctest;
        ctest.setWorkingDirectory(dir.path());
        ctest.start(QStringLiteral("ctest"), {QStringLiteral("--no-label-summary")});
        ASSERT_TRUE(ctest.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(ctest.readAllStandardOutput());
        EXPECT_NE(ctest.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(
            out.contains(QRegularExpression(QStringLiteral("skip_and_fail \\.+\\*+Failed"))))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("skip_only \\.+\\*+Skipped"))))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("pass_only \\.+ +Passed"))))
            << out.toStdString();
    }
}
