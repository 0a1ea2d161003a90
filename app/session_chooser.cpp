#include "session_chooser.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr char mark[4] = {'V', 'R', 'N', 'L'};
constexpr int header_size = 8;                 // the mark, then the payload's length
constexpr quint32 most_payload = 1 << 20;      // far more than Explorer's longest command line
constexpr int most_movies = 4096;
constexpr int most_path_bytes = 32767 * 3;     // Windows' longest path, in UTF-8
constexpr int connect_ms = 1000;               // a chooser that answers slower is taken for gone
constexpr int answer_ms = 5000;                // a connected chooser is there: its thread may be busy painting a run
constexpr int silent_start_ms = 2000;          // a start that connects and says nothing
constexpr int lock_wait_ms = 10000;            // another start deciding, its window being made

// Where the lock lives: the user's own runtime folder on Linux, the temporary one on
// Windows (each user's own there).
QString lock_folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QDir(runtime).exists() ? runtime : QDir::tempPath();
}

// A word that a file name and a pipe name both hold.
QString name_word(QString text)
{
    for (QChar& c : text)
        if (!c.isLetterOrNumber() && c != '-' && c != '.')
            c = '_';
    return text;
}

// The user and the place the windows show: the display (without its screen number) on
// Linux, the logon session on Windows.
QString session_key()
{
#ifdef _WIN32
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return name_word(qEnvironmentVariable("USERNAME")) + "-" + QString::number(session);
#else
    QString display = qEnvironmentVariable("DISPLAY");
    const int screen = display.lastIndexOf('.');
    if (screen > display.lastIndexOf(':'))
        display.truncate(screen);
    return QString::number(getuid()) + "-" + name_word(display) + "-" + name_word(qEnvironmentVariable("WAYLAND_DISPLAY"));
#endif
}

// Lets the chooser that takes the movies come to the front: Windows lets only the
// program in front hand that on.
void let_chooser_come_forward()
{
#ifdef _WIN32
    AllowSetForegroundWindow(ASFW_ANY);
#endif
}

}  // namespace

QString SessionChooser::server_name()
{
    const QString name = "vornel-chooser-" + session_key();
#ifdef _WIN32
    return name;  // a pipe, \\.\pipe\NAME
#else
    // In the user's own folder where there is one: no other user can take the name.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QDir(runtime).exists() ? runtime + "/" + name : name;
#endif
}

QByteArray hand_over_message(const QStringList& movies)
{
    QByteArray payload;
    for (const QString& movie : movies)
        payload += movie.toUtf8() + '\0';
    QByteArray message(mark, sizeof mark);
    char length[4];
    qToBigEndian(quint32(payload.size()), length);
    return message + QByteArray(length, sizeof length) + payload;
}

bool read_hand_over(const QByteArray& payload, QStringList& movies)
{
    movies.clear();
    if (payload.isEmpty())
        return true;  // come forward
    if (quint32(payload.size()) > most_payload || !payload.endsWith('\0'))
        return false;
    const QList<QByteArray> names = payload.left(payload.size() - 1).split('\0');
    if (names.size() > most_movies)
        return false;
    for (const QByteArray& name : names) {
        const QString movie = QString::fromUtf8(name);
        // A path, whole and in UTF-8: never an option nor a command.
        if (name.isEmpty() || name.size() > most_path_bytes || movie.toUtf8() != name || !QDir::isAbsolutePath(movie))
            return false;
        movies << QDir::cleanPath(movie);
    }
    return true;
}

SessionChooser::SessionChooser() : lock_(lock_folder() + "/vornel-chooser-" + session_key() + ".lock")
{
    // Where the lock can't be had, this start decides alone: at worst a second chooser.
    lock_.tryLock(lock_wait_ms);
}

SessionChooser::~SessionChooser() = default;

bool SessionChooser::hand_over(const QStringList& movies)
{
    const QString name = server_name();
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connect_ms)) {
        // Nobody listens there: a chooser that ended without closing leaves its name behind.
        if (lock_.isLocked())
            QLocalServer::removeServer(name);
        return false;
    }
    let_chooser_come_forward();
    socket.write(hand_over_message(movies));
    if (!socket.waitForBytesWritten(answer_ms))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(answer_ms))
            break;
    char answer = 0;
    const bool taken = socket.read(&answer, 1) == 1 && answer == 'y';
    if (!taken && lock_.isLocked())
        QLocalServer::removeServer(name);  // it would not answer: this start takes the name
    return taken;
}

void SessionChooser::listen(std::function<bool(const QStringList&)> take)
{
    take_ = std::move(take);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            serve(socket);
    });
    // Where the name is taken after all (another user's file, a start that decided
    // without the lock), this chooser stands alone.
    server_->listen(server_name());
    if (lock_.isLocked())
        lock_.unlock();
}

void SessionChooser::serve(QLocalSocket* socket)
{
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A start that says nothing in time is let go.
    QTimer::singleShot(silent_start_ms, socket, drop);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
        if (socket->bytesAvailable() < header_size)
            return;
        const QByteArray header = socket->peek(header_size);
        const quint32 length = qFromBigEndian<quint32>(header.constData() + sizeof mark);
        if (!header.startsWith(QByteArray(mark, sizeof mark)) || length > most_payload) {
            drop();
            return;
        }
        if (socket->bytesAvailable() < header_size + qint64(length))
            return;
        socket->read(header_size);
        QStringList movies;
        const bool taken = read_hand_over(socket->read(length), movies) && take_(movies);
        socket->write(taken ? "y" : "n", 1);
        socket->flush();
        socket->disconnectFromServer();
    });
}
