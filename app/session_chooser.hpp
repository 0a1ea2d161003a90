#pragma once
// One chooser a desktop session: a later start that would open a chooser hands its
// movies to the one already open for this user on this display (or Windows session)
// and ends, as Explorer runs "Open with" once for each selected movie.

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

class SessionChooser {
public:
    // Takes the session's lock, so that starts at the same moment decide one at a time.
    SessionChooser();
    ~SessionChooser();
    SessionChooser(const SessionChooser&) = delete;
    SessionChooser& operator=(const SessionChooser&) = delete;

    // Hands `movies` (absolute paths; none: come forward) to the session's chooser; true
    // once it has taken them. False where none answers in time: this start opens its own.
    bool hand_over(const QStringList& movies);

    // From now on this start's chooser takes what later starts hand over: `take` is
    // given their movies and says whether it took them (not while it closes). Lets go
    // of the lock.
    void listen(std::function<bool(const QStringList&)> take);

    // The name the session's chooser listens under: the user's and the display's.
    static QString server_name();

private:
    void serve(QLocalSocket* socket);

    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<bool(const QStringList&)> take_;
};

// What a hand-over carries, as it goes over the socket: the movies' paths in UTF-8,
// each ended by a zero byte (which no path holds), after a mark and their length.
QByteArray hand_over_message(const QStringList& movies);
// The movies of a message's payload, which comes from outside: false where it is no
// list of absolute paths, or too long.
bool read_hand_over(const QByteArray& payload, QStringList& movies);
