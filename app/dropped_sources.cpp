/*
 * Turns a drag's URLs into local paths, checking the disk for each; accept_dropped touches the
 * event only after a path and a copy action are found.
 */
#include "dropped_sources.hpp"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QStringList dropped_movies(const QMimeData* mime)
{
    QStringList movies;
    // A null `mime` gives an empty list, and a path with nothing at it is left out.
    for (const QUrl& url : mime ? mime->urls() : QList<QUrl>())
        if (const QFileInfo info(url.toLocalFile()); url.isLocalFile() && (info.isFile() || info.isDir()))
            movies << url.toLocalFile();
    return movies;
}

bool accept_as_copy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

QStringList accept_dropped(QDropEvent* event)
{
    QStringList movies = dropped_movies(event->mimeData());
    if (movies.isEmpty() || !accept_as_copy(event))
        return {};
    return movies;
}
