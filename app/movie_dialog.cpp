#include "movie_dialog.hpp"

#include "engine_text.hpp"
#include "desktop_open.hpp"
#include "platform.hpp"
#include "terminal.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <filesystem>

QStringList open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, QObject::tr("Select movie file"), directory, filter);
}

QString program_directory(const std::string& program_path)
{
    namespace fs = std::filesystem;
    const fs::path directory = fs::path(program_path).parent_path();
    std::error_code ec;
    fs::path absolute = directory.empty() ? fs::current_path(ec) : fs::absolute(directory, ec).lexically_normal();
    // "./vornel" names the current directory; its normal form ends in a separator.
    if (absolute.filename().empty() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return from_engine_text(utf8_name(absolute));
}

QString first_dialog_folder(const QString& program_folder)
{
    // Typed in a shell: the movies are most likely where the shell stands.
    if (started_from_terminal()) {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec)
            return from_engine_text(utf8_name(here));
    }
    if (!installed_in_system_folder(to_engine_text(program_folder)))
        return program_folder;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir())
        return videos;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QString chosen_movies_folder(const QStringList& movies, const QString& before)
{
    return movies.isEmpty() ? before : QFileInfo(movies.first()).absolutePath();
}
