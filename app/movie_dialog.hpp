#pragma once
// The dialog that picks movies: what it shows, and the folder it opens in.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

class QWidget;

// The movie filter: no description, the three kinds in both cases; then the photos
// that a folder's time-lapse is made of; then every file, for the movies of other
// kinds that a run reads as well.
inline const QString movie_filter = QStringLiteral(
    " (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4);;"
    "Photos of a time-lapse, all of a folder's (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.tif *.TIF *.tiff *.TIFF);;"
    "All files (*)");

// Asks for movies to open, starting in `directory`; an empty result means cancelled.
using FileDialog = std::function<QStringList(QWidget* parent, const QString& directory, const QString& filter)>;

// The modal open-file dialog that users see, where several movies may be selected.
QStringList open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter);

// Asks for a folder of photos, starting in `directory`; an empty result means cancelled.
using FolderDialog = std::function<QString(QWidget* parent, const QString& directory)>;

// The modal folder dialog that users see.
QString open_folder_dialog(QWidget* parent, const QString& directory);

// What the runs are to read, given what was chosen in the dialog or dropped: a movie
// or a folder is a source of its own; photos are a folder's time-lapse, which takes
// the whole folder, so photos chosen are that folder where they are all of its photos
// and nothing else is chosen. Otherwise no sources, and `refusal` says why.
struct ChosenSources {
    QStringList sources;
    QString refusal;
};
ChosenSources chosen_sources(const QStringList& chosen);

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
