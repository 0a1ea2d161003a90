/*
 * Builds the names of a run's outputs from the source's path by cutting and joining text, without
 * looking at the disk. split_path takes off the drive, then cuts at the last separator, and the
 * naming functions work on its parts. output_names joins directory, base name and suffixes; the
 * photo folder and camera versions go through it, so a directory is written the same way for each
 * kind of source.
 */
#include "output_names.hpp"

namespace {

bool is_separator(char c, PathStyle style)
{
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// Length of the drive prefix: "C:" or a network share "\\server\share"; 0 for POSIX paths.
std::size_t drive_length(std::string_view path, PathStyle style)
{
    if (style != PathStyle::windows)
        return 0;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    // A share counts only with both its names: "\\server\share\clip.mov" gives 14, while
    // "\\server" or "\\server\" gives 0 and is cut as an ordinary path.
    if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
        std::size_t server_end = 2;
        while (server_end < path.size() && !sep(path[server_end]))
            ++server_end;
        if (server_end == path.size())
            return 0;
        std::size_t share_end = server_end + 1;
        while (share_end < path.size() && !sep(path[share_end]))
            ++share_end;
        return share_end == server_end + 1 ? 0 : share_end;
    }
    if (path.size() >= 2 && path[1] == ':')
        return 2;
    return 0;
}

}  // namespace

// The parts are views into `path`, which must outlive them.
PathParts split_path(std::string_view path, PathStyle style)
{
    const std::size_t drive = drive_length(path, style);
    std::size_t name_start = path.size();
    // Stops at the drive, so "C:clip.mp4" gives "C:", an empty folder and "clip.mp4".
    while (name_start > drive && !is_separator(path[name_start - 1], style))
        --name_start;
    return {path.substr(0, drive), path.substr(drive, name_start - drive), path.substr(name_start)};
}

std::string_view extension_of(std::string_view name)
{
    const std::size_t first_non_dot = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    // In "..clip" the last dot is at 1, before the first other character at 2, so there is no
    // extension; "a.b.mov" gives ".mov".
    if (first_non_dot == std::string_view::npos || dot == std::string_view::npos || dot < first_non_dot)
        return {};
    return name.substr(dot);
}

OutputNames output_names(std::string_view filename, PathStyle style)
{
    const PathParts parts = split_path(filename, style);

    // Trailing separators go, unless nothing else would be left ("/" stays "/").
    std::string_view head = parts.folder;
    std::size_t head_end = head.size();
    while (head_end > 0 && is_separator(head[head_end - 1], style))
        --head_end;
    if (head_end > 0)
        head = head.substr(0, head_end);

    // "clips/walk.mov" gives "clips", and a bare "walk.mov" gives ".", so its video is
    // "./walk_vornel.mov".
    std::string directory = std::string(parts.drive) + std::string(head);
    // A bare drive ("C:clip.mp4") means that drive's current directory, not its root.
    if (head.empty())
        directory += ".";

    const std::string_view component = parts.name;
    OutputNames names;
    names.filenameb = std::string(component.substr(0, component.size() - extension_of(component).size()));
    names.filenameh = directory + "/" + names.filenameb + std::string(video_suffix);
    names.filenamej = directory + "/" + names.filenameb + std::string(still_suffix);
    names.filenamem = directory + "/" + names.filenameb + std::string(mp4_video_suffix);
    return names;
}

std::string mp4_name_of(std::string_view trail_video, PathStyle style)
{
    const std::string_view name = split_path(trail_video, style).name;
    // The extension is measured on the last component alone, so a dot in a folder's name is left
    // be: "clips.old/walk" becomes "clips.old/walk.mp4".
    const std::string_view kept = trail_video.substr(0, trail_video.size() - extension_of(name).size());
    return std::string(kept) + std::string(mp4_extension);
}

OutputNames photo_folder_output_names(std::string_view folder, PathStyle style)
{
    // "night/" is the folder "night"; "/" and "C:\" stay as they are.
    const std::size_t drive = split_path(folder, style).drive.size();
    std::size_t end = folder.size();
    while (end > drive + 1 && is_separator(folder[end - 1], style))
        --end;
    const std::string_view trimmed = folder.substr(0, end);

    // Named as a movie at that path would be, then given back the part its extension took.
    OutputNames names = output_names(trimmed, style);
    // For "shots/night.2024", output_names gives the base "night" and the video
    // "shots/night_vornel.mov": 22 characters less 11 of suffix and 5 of base leave the 6 of
    // "shots/". This must be worked out before `filenameb` gets the whole name back, as it relies
    // on the shorter one.
    const std::size_t directory_end = names.filenameh.size() - video_suffix.size() - names.filenameb.size();
    const std::string directory = names.filenameh.substr(0, directory_end);
    names.filenameb = std::string(split_path(trimmed, style).name);
    names.filenameh = directory + names.filenameb + std::string(video_suffix);
    names.filenamej = directory + names.filenameb + std::string(still_suffix);
    names.filenamem = directory + names.filenameb + std::string(mp4_video_suffix);
    return names;
}

OutputNames camera_output_names(int index)
{
    return output_names("camera" + std::to_string(index));
}
