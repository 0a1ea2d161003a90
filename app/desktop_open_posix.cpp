#include "desktop_open.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>

namespace {

// The last line the opener wrote to standard error, read from the end of its file.
QString last_line(QFile& said)
{
    constexpr qint64 tail = 4096;  // a player run through the opener may have said much more
    said.seek(std::max<qint64>(0, said.size() - tail));
    const QStringList lines = QString::fromLocal8Bit(said.readAll()).split('\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return {};
}

}  // namespace

void open_on_desktop(const QString& path, QObject* context, std::function<void(const QString&)> failed)
{
    // The desktop's opener, found on PATH as Qt finds it; its exit status tells whether
    // the desktop had a program for the file, which Qt's own openUrl never learns.
    const QString opener_path = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener_path.isEmpty()) {
        failed({});
        return;
    }
    // No parent: with no desktop of its own, xdg-open runs the player itself until it is
    // closed, and a QProcess destroyed with the window would kill it.
    auto* opener = new QProcess;
    opener->setProgram(opener_path);
    opener->setArguments({path});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    // Standard error goes to a file rather than a pipe: a player still writing there
    // after the window has closed would otherwise meet a closed pipe and die of it.
    auto* said = new QTemporaryFile(QDir::tempPath() + "/vornel-open-XXXXXX", opener);
    if (said->open())
        opener->setStandardErrorFile(said->fileName());
    // Left behind for the player, unlinked, if the program ends first.
    if (qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, said, [said] { said->remove(); });

    // Told only while `context` lives: the window may be gone when the opener ends.
    QPointer<QObject> receiver(context);
    const auto report = [receiver, watched = context != nullptr, failed](const QString& reason) {
        if (receiver || !watched)
            failed(reason);
    };
    QObject::connect(opener, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), opener,
                     [opener, said, report](int code, QProcess::ExitStatus how) {
        // An opener ended by a signal (the session closing) said nothing of the file.
        if (how == QProcess::NormalExit && code != 0)
            report(said->isOpen() ? last_line(*said) : QString());
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, report](QProcess::ProcessError error) {
        // Only a start that failed ends here; the others come with finished.
        if (error != QProcess::FailedToStart)
            return;
        report({});
        opener->deleteLater();
    });
    opener->start();
}

void show_file_in_folder(const QString& file, QObject* context, std::function<void(const QString&)> failed)
{
    const QFileInfo shown(file);
    const QString folder = shown.absolutePath();
    // Without an address libdbus would launch a bus of its own for the display, and no
    // file manager waits on that one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        open_on_desktop(folder, context, std::move(failed));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open_on_desktop(folder, context, std::move(failed));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // URIs as file managers parse them: spaces and non-ASCII letters percent-encoded.
    // No startup id: Qt 5 keeps the X server's time of the last click to itself.
    call << QStringList{QUrl::fromLocalFile(shown.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // The reply comes to this thread's event loop; the window goes on meanwhile, even
    // while the bus starts a file manager that wasn't running.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QPointer<QObject> receiver(context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, receiver, watched = context != nullptr, failed](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        // No file manager on the bus, or one that refused: the folder, as anything opens it.
        if (watcher->isError() && (receiver || !watched))
            open_on_desktop(folder, receiver, failed);
    });
}

bool installed_in_system_folder(const std::string& folder)
{
    const std::string inside = folder + "/";
    for (const char* system : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"})
        if (inside.rfind(system, 0) == 0)
            return true;
    return false;
}
