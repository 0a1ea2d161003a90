#pragma once
// Opens a file or folder with the program the desktop has for it, never keeping the
// window waiting. desktop_open_posix.cpp and desktop_open_windows.cpp hold the versions.

#include <QObject>
#include <QString>
#include <functional>

// Asks the desktop to open `path`; where it can't, `failed` is called on `context`'s
// thread with the desktop's reason, or an empty one where it gave none. `context`
// lives on the calling thread; once it is gone nothing is told.
void open_on_desktop(const QString& path, QObject* context, std::function<void(const QString& reason)> failed);

// Shows the file `file` selected in its folder, in the desktop's file manager (Explorer,
// or the one that answers org.freedesktop.FileManager1 on the session bus); where the
// desktop has no such way, opens the folder with open_on_desktop, and tells as it does.
void show_file_in_folder(const QString& file, QObject* context, std::function<void(const QString& reason)> failed);

// Whether `folder` is one of the system's own, where installed programs live
// (/usr/bin, C:\Program Files\...), rather than one a user unpacked or built in.
bool installed_in_system_folder(const std::string& folder);
