#pragma once
// What a drop on the chooser brings: the local files and folders it carries, taken as a copy.

#include <QStringList>

class QDropEvent;
class QMimeData;

// The local files and folders that `mime` carries, in order; remote files are left out.
QStringList dropped_movies(const QMimeData* mime);

// Dropped movies are read, never taken: a drop is accepted as a copy, so that no file
// manager removes the user's movie after what it took for a move. False, and the drop
// left alone, where its source offers no copy.
bool accept_as_copy(QDropEvent* event);

// The movies that a drag or a drop brings, where it brings any and offers them as a
// copy: it is then accepted as one. None otherwise, and the event left alone.
QStringList accept_dropped(QDropEvent* event);
