#pragma once
// Where a run writes its trail video and still image: beside the source movie.

#include <string>
#include <string_view>

enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle host_path_style = PathStyle::windows;
#else
inline constexpr PathStyle host_path_style = PathStyle::posix;
#endif

inline constexpr std::string_view video_suffix = "_vornel.mov";
inline constexpr std::string_view still_suffix = "_vornel.jpg";
// The trail video of a run that writes H.264 in an MP4 in place of the .mov.
inline constexpr std::string_view mp4_video_suffix = "_vornel.mp4";
inline constexpr std::string_view mp4_extension = ".mp4";

struct OutputNames {
    std::string filenameb;  // the source's base name, without its extension
    std::string filenameh;  // the trail video
    std::string filenamej;  // the still image
    std::string filenamem;  // the trail video as an MP4, where the run writes that in place of filenameh
};

// A path cut before its last component. Joined, drive + folder + name is the path.
struct PathParts {
    std::string_view drive;   // "C:" or "\\server\share" (Windows); empty for POSIX paths
    std::string_view folder;  // after the drive, up to and including the last separator; may be empty
    std::string_view name;    // the last component; may be empty
};
PathParts split_path(std::string_view path, PathStyle style = host_path_style);

// The extension of a last component, with its dot, or empty: from its last dot, where
// that dot is not among its leading ones (".clip" and "..clip" have none).
std::string_view extension_of(std::string_view name);

// Names the outputs of a run on the movie `filename`: its directory part,
// a "/" and the base name with each suffix. Pure: touches no file.
OutputNames output_names(std::string_view filename, PathStyle style = host_path_style);

// Names the outputs of a run on the photo folder `folder`: beside it in its parent,
// after its whole name ("night.2024" has no extension); trailing separators aside.
OutputNames photo_folder_output_names(std::string_view folder, PathStyle style = host_path_style);

// Names the outputs of a run on camera `index`, in the current directory.
OutputNames camera_output_names(int index);

// The MP4 made from the finished trail video `trail_video`: beside it, under its name
// with ".mp4" in place of its extension ("clips/walk_vornel.mov": "clips/walk_vornel.mp4").
// A name that is an MP4's already names itself.
std::string mp4_name_of(std::string_view trail_video, PathStyle style = host_path_style);
