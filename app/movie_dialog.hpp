#pragma once
// The dialog that picks movies: what it shows, and the folder it opens in.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

class QWidget;

// The movie filter: no description, the three kinds in both cases; then every file,
// for the movies of other kinds that a run reads as well.
inline const QString movie_filter = QStringLiteral(" (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4);;All files (*)");

// Asks for movies to open, starting in `directory`; an empty result means cancelled.
using FileDialog = std::function<QStringList(QWidget* parent, const QString& directory, const QString& filter)>;

// The modal open-file dialog that users see, where several movies may be selected.
QStringList open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter);

// The absolute directory of the program's path as invoked (argv[0]), or the
// current directory when that path has no directory part.
QString program_directory(const std::string& program_path);

// Where the first dialog opens: started from a terminal, the current folder, where
// names typed in the dialog are found as in the shell; otherwise the program's own
// folder where it runs from one of its own (a build, an unpacked zip), and where it
// was installed into the system's folders, the user's Videos folder, or home.
QString first_dialog_folder(const QString& program_folder);

// Where the next dialog opens once `movies` were chosen, in the dialog or otherwise (the
// command line, "Open with", a drop): the folder of the first; `before` where none was.
QString chosen_movies_folder(const QStringList& movies, const QString& before);
