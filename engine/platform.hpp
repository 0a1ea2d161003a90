#pragma once
// What the run needs of the operating system, one function each; platform_posix.cpp
// and platform_windows.cpp hold the two versions, and the build picks one. Names are
// UTF-8 everywhere in the program; these functions turn them into the system's own.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// A UTF-8 name as a path, and back: never through the system's narrow code page,
// which on Windows can't hold a name like "Ñandú 動画.mp4".
inline std::filesystem::path utf8_path(std::string_view name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string utf8_name(const std::filesystem::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// std::fopen for a UTF-8 name; "w" also opens a hidden file.
std::FILE* open_file(const std::string& name, const char* mode);

// Writes a file's data, and what is needed to read it back, through to the disk, so
// that a power cut after a rename onto it finds it whole. Returns "" when done, else
// the system's reason. A failure is never retried: after one, the system may have
// dropped the data and a second try could succeed without it.
std::string sync_file(const std::string& name);

// Writes a folder's entries through to the disk, so that a rename in it survives a
// power cut. Returns "" when done, or where the file system can't sync a folder (it
// keeps its entries by other means or not at all), else the system's reason.
std::string sync_folder(const std::string& folder);

// Renames `from` over `to`, replacing whatever `to` held (a link is replaced, not
// followed), in one step. Returns "" when done, else the system's reason.
std::string replace_file(const std::string& from, const std::string& to);

// How put_under_new_name went.
struct NewNamePlacement {
    bool placed = false;
    bool taken = false;   // `to` named something already: nothing was done
    std::string reason;   // the system's words, where neither
};

// Renames `from` to `to` where `to` names nothing yet, in one step that never replaces
// a file nor follows a link there (a link to nothing holds its name too); `from` is
// then gone. Only the rename, as with replace_file: sync the file's data first
// (sync_file) and its folder after (sync_folder).
NewNamePlacement put_under_new_name(const std::string& from, const std::string& to);

// Hides a file from file browsers where its leading dot doesn't (Windows). There a
// hidden file can't be created anew over itself, as writers do when they open a
// file: hide it once its writer has it open.
void hide_file(const std::string& name);

long current_process_id();

// Whether the process `process_id` still runs, as anybody.
bool process_running(long process_id);

// The system's words for a C library error number: on Windows, Windows' own ("Access
// is denied"), as its other programs say them, where it has words for that error.
std::string error_text(int error_number);

// The system's words for an error std::filesystem or the standard library reported,
// as error_text() gives them: Windows' own for a Win32 error or an errno value there.
std::string error_text(const std::error_code& error);

// Sets an environment variable for this process and the libraries in it, unless it is set.
void set_environment_default(const char* name, const char* value);

#ifdef _WIN32
// UTF-8 as Windows' wide characters, and back.
std::wstring wide_text(std::string_view text);
std::string utf8_text(std::wstring_view text);

// The system's message for a Win32 error (GetLastError), in UTF-8, on one line and
// without its closing full stop, so that it can stand inside a sentence. What the
// message leaves to the caller ("Bad EXE format for %1") is filled with `subject`.
std::string windows_error_text(unsigned long error, std::string_view subject = "it");
#endif
