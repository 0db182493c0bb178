#pragma once
// A throw-away home folder for tests of the folder picker: HOME, XDG_CONFIG_HOME (where
// user-dirs.dirs names the desktop) and XDG_DESKTOP_DIR point into a QTemporaryDir, for
// this process while the object lives (the old values come back afterwards) or for a
// child process through environment(). The user's real folders are never looked at.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace testing_support {

class FixtureHome {
public:
    // desktopName: the desktop folder's name under home (created, and written into
    // user-dirs.dirs); empty for a home without a desktop folder.
    explicit FixtureHome(const QString& desktopName = QStringLiteral("Desktop")) {
        QDir().mkpath(home());
        QDir().mkpath(configHome());
        if (!desktopName.isEmpty()) {
            m_desktop = home() + u'/' + desktopName;
            QDir().mkpath(m_desktop);
            QFile dirs(configHome() + QStringLiteral("/user-dirs.dirs"));
            if (dirs.open(QIODevice::WriteOnly))
                dirs.write("XDG_DESKTOP_DIR=\"$HOME/" + desktopName.toUtf8() + "\"\n");
        }
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"})
            m_saved[name] = qEnvironmentVariableIsSet(name)
                                ? std::optional<QByteArray>(qgetenv(name))
                                : std::nullopt;
        const auto env = environment();
        for (const auto& [name, value] : m_saved) {
            if (env.contains(QString::fromLatin1(name)))
                qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
            else
                qunsetenv(name);
        }
    }
    ~FixtureHome() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    // The desktop folder; empty when there is none.
    QString desktop() const { return m_desktop; }

    // Creates a folder (with its parents) under home and gives its full path.
    QString mkdir(const QString& relative) const {
        const QString path = home() + u'/' + relative;
        QDir().mkpath(path);
        return path;
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        if (m_desktop.isEmpty())
            env.remove(QStringLiteral("XDG_DESKTOP_DIR"));
        else
            env.insert(QStringLiteral("XDG_DESKTOP_DIR"), m_desktop);
        return env;
    }

private:
    QTemporaryDir m_dir;
    QString m_desktop;
    std::map<const char*, std::optional<QByteArray>> m_saved;
};

} // namespace testing_support
