#include "moment_still.hpp"

#include "output_files.hpp"
#include "platform.hpp"
#include "run_messages.hpp"
#include "text_format.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr std::string_view jpeg_extension = ".jpg";
// Names tried after the first, "-2" up to this, before the save gives up.
constexpr int most_copies = 9999;

#ifndef _WIN32
// Flushes what the system holds of `name` (a file, or a folder's entries) to the disk.
void sync_to_disk(const std::string& name, int flags)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string folder_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}
#endif

}  // namespace

std::string moment_text(double seconds)
{
    const long long tenths = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 10) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lldm%02lld.%llds", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string moment_still_name(const std::string& filenamej, double seconds, int copy)
{
    std::string_view stem = filenamej;
    if (stem.ends_with(jpeg_extension))
        stem.remove_suffix(jpeg_extension.size());
    std::string name(stem);
    name += '_';
    name += moment_text(seconds);
    if (copy > 1) {
        name += '-';
        name += std::to_string(copy);
    }
    name += jpeg_extension;
    return name;
}

std::string save_moment_still(const std::string& filenamej, double seconds, const cv::Mat& image)
{
    const std::string first = moment_still_name(filenamej, seconds);
    if (image.empty())
        throw RunFailure(printable_name(first) + ": there is no picture to save");
    PendingOutput still(first);
    still.hide();
    bool written = false;
    try {
        written = write_image(still.path(), image);
    } catch (const cv::Exception&) {
    }
    if (const auto shortfall = still_shortfall(still, written, image.size()))
        throw not_written(first, "still", *shortfall);
    for (int copy = 1; copy <= most_copies; ++copy) {
        const std::string name = moment_still_name(filenamej, seconds, copy);
        const NewNamePlacement placement = put_under_new_name(still.path(), name);
        if (placement.placed)
            return name;
        if (!placement.taken)
            throw cannot_put_in_place(name, placement.reason);
    }
    throw cannot_put_in_place(first, "it and every name up to \"-" + std::to_string(most_copies) + "\" are taken");
}

#ifdef _WIN32

NewNamePlacement put_under_new_name(const std::string& from, const std::string& to)
{
    const std::wstring wide_from = wide_text(from);
    const std::wstring wide_to = wide_text(to);
    // The temporary was hidden; what it becomes is not.
    const DWORD attributes = GetFileAttributesW(wide_from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(wide_from.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    // Without MOVEFILE_REPLACE_EXISTING, the move fails where `to` names anything.
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH))
        return {true, false, ""};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return {false, true, ""};
    return {false, false, windows_error_text(error)};
}

#else

NewNamePlacement put_under_new_name(const std::string& from, const std::string& to)
{
    sync_to_disk(from, 0);  // its contents first: a power cut never leaves the name on an empty file
    int error = 0;
#ifdef __linux__
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        error = errno;
#else
    error = EINVAL;
#endif
    // File systems without that rename (NFS, some FUSE ones): a link is made only where
    // the name is free.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
        error = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (error == 0)
            ::unlink(from.c_str());
    }
    if (error == EEXIST)
        return {false, true, ""};
    if (error != 0)
        return {false, false, error_text(error)};
    sync_to_disk(folder_of(to), O_DIRECTORY);
    return {true, false, ""};
}

#endif
