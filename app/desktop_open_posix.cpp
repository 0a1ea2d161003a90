#include "desktop_open.hpp"

#include <QDesktopServices>
#include <QUrl>

void open_on_desktop(const QString& path, QObject*, std::function<void(const QString&)> failed)
{
    // Qt starts the desktop's opener (xdg-open) detached: the window never waits; it
    // says no when there is none to start.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        failed({});
}

bool installed_in_system_folder(const std::string& folder)
{
    const std::string inside = folder + "/";
    for (const char* system : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"})
        if (inside.rfind(system, 0) == 0)
            return true;
    return false;
}
