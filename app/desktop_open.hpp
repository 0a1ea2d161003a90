#pragma once
// Opens a file or folder with the program the desktop has for it, never keeping the
// window waiting. desktop_open_posix.cpp and desktop_open_windows.cpp hold the versions.

#include <QObject>
#include <QString>
#include <functional>

// Asks the desktop to open `path`; where it can't, `failed` is called on `context`'s
// thread with the desktop's reason, or an empty one where it gave none.
void open_on_desktop(const QString& path, QObject* context, std::function<void(const QString& reason)> failed);

// Whether `folder` is one of the system's own, where installed programs live
// (/usr/bin, C:\Program Files\...), rather than one a user unpacked or built in.
bool installed_in_system_folder(const std::string& folder);
