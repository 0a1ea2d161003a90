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

OutputNames output_names(std::string_view filename, PathStyle style)
{
    const std::size_t drive = drive_length(filename, style);
    const std::string_view rest = filename.substr(drive);

    // Split the rest at its last separator into directory and last component.
    std::size_t name_start = rest.size();
    while (name_start > 0 && !is_separator(rest[name_start - 1], style))
        --name_start;
    std::string_view head = rest.substr(0, name_start);
    const std::string_view component = rest.substr(name_start);

    // Trailing separators go, unless nothing else would be left ("/" stays "/").
    std::size_t head_end = head.size();
    while (head_end > 0 && is_separator(head[head_end - 1], style))
        --head_end;
    if (head_end > 0)
        head = head.substr(0, head_end);

    std::string directory = std::string(filename.substr(0, drive)) + std::string(head);
    // A bare drive ("C:clip.mp4") means that drive's current directory, not its root.
    if (head.empty())
        directory += ".";

    // Leading dots never start an extension: ".clip" and "..clip" have none.
    std::size_t first_non_dot = 0;
    while (first_non_dot < component.size() && component[first_non_dot] == '.')
        ++first_non_dot;
    const std::size_t dot = component.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot >= first_non_dot;

    OutputNames names;
    names.filenameb = std::string(has_extension ? component.substr(0, dot) : component);
    names.filenameh = directory + "/" + names.filenameb + std::string(video_suffix);
    names.filenamej = directory + "/" + names.filenameb + std::string(still_suffix);
    return names;
}

OutputNames camera_output_names(int index)
{
    return output_names("camera" + std::to_string(index));
}
