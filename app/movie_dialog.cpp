#include "movie_dialog.hpp"

#include "engine_text.hpp"
#include "desktop_open.hpp"
#include "photo_folder.hpp"
#include "platform.hpp"
#include "run_failure.hpp"
#include "terminal.hpp"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <filesystem>
#include <set>

QStringList open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, QObject::tr("Select movie file"), directory, filter);
}

QString open_folder_dialog(QWidget* parent, const QString& directory)
{
    return QFileDialog::getExistingDirectory(parent, QObject::tr("Select folder of photos"), directory);
}

namespace {

// The photo names of `folder` as a run would read them; none where it can't be listed.
std::set<std::string> photos_of_folder(const QString& folder)
{
    try {
        const std::vector<std::string> names = photo_names(movie_source(to_engine_text(folder)));
        return {names.begin(), names.end()};
    } catch (const RunFailure&) {
        return {};
    }
}

}  // namespace

ChosenSources chosen_sources(const QStringList& chosen)
{
    ChosenSources result;
    QString photos_folder;
    std::set<std::string> photos;
    bool others = false;       // movies or folders chosen as well
    bool two_folders = false;  // photos of more than one folder
    for (const QString& path : chosen) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // "night/" as a drop names it: the same folder as "night", and so it is shown.
            result.sources << QDir::cleanPath(path);
            others = true;
        } else if (is_photo_name(to_engine_text(info.fileName()))) {
            const QString folder = info.absolutePath();
            two_folders = two_folders || (!photos_folder.isEmpty() && folder != photos_folder);
            photos_folder = folder;
            photos.insert(to_engine_text(info.fileName()));
        } else {
            result.sources << path;
            others = true;
        }
    }
    if (photos.empty())
        return result;
    if (!others && !two_folders && photos_of_folder(photos_folder) == photos) {
        result.sources = QStringList{photos_folder};
        return result;
    }
    result.sources.clear();
    result.refusal = QObject::tr("A time-lapse is made of a whole folder of photos: choose all of a folder's "
                                 "photos and nothing else, or the folder itself (drop it, or Ctrl+Shift+O)");
    return result;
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
