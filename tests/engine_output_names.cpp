// Where a run's outputs go: beside the movie, for POSIX and for Windows paths.

#include "output_names.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    const char* source;
    PathStyle style;
    const char* base;   // filenameb
    const char* video;  // filenameh; the still image differs only in its suffix
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << '"' << c.source << "\" (" << (c.style == PathStyle::windows ? "windows" : "posix") << ')';
}

std::string still_of(const std::string& video)
{
    return video.substr(0, video.size() - video_suffix.size()) + std::string(still_suffix);
}

std::string mp4_of(const std::string& video)
{
    return video.substr(0, video.size() - video_suffix.size()) + std::string(mp4_video_suffix);
}

void expect_names(const Case& c)
{
    SCOPED_TRACE(::testing::PrintToString(c));
    const OutputNames names = output_names(c.source, c.style);
    EXPECT_EQ(names.filenameb, c.base);
    EXPECT_EQ(names.filenameh, c.video);
    EXPECT_EQ(names.filenamej, still_of(c.video));
    EXPECT_EQ(names.filenamem, mp4_of(c.video));
}

constexpr PathStyle posix = PathStyle::posix;
constexpr PathStyle windows = PathStyle::windows;

TEST(OutputNames, NamingTable)
{
    const Case cases[] = {
        {"clips/walk.mp4", posix, "walk", "clips/walk_vornel.mov"},
        {"walk.mp4", posix, "walk", "./walk_vornel.mov"},
        {"/v/a.b.avi", posix, "a.b", "/v/a.b_vornel.mov"},
        {"/v/take", posix, "take", "/v/take_vornel.mov"},
        {"/v/.clip", posix, ".clip", "/v/.clip_vornel.mov"},
        {"/v/..clip", posix, "..clip", "/v/..clip_vornel.mov"},
        {"/walk.mp4", posix, "walk", "//walk_vornel.mov"},
        {"C:\\v\\walk.MP4", windows, "walk", "C:\\v/walk_vornel.mov"},
        {"C:\\walk.mp4", windows, "walk", "C:\\/walk_vornel.mov"},
    };
    for (const Case& c : cases)
        expect_names(c);
    // The still image of a table row, spelled out once.
    EXPECT_EQ(output_names("clips/walk.mp4", posix).filenamej, "clips/walk_vornel.jpg");
}

TEST(OutputNames, Directories)
{
    const Case cases[] = {
        // Trailing separators go, unless only separators are left.
        {"clips//walk.mp4", posix, "walk", "clips/walk_vornel.mov"},
        {"//walk.mp4", posix, "walk", "///walk_vornel.mov"},
        {"a/b/c/walk.mp4", posix, "walk", "a/b/c/walk_vornel.mov"},
        {"./walk.mp4", posix, "walk", "./walk_vornel.mov"},
        {"../walk.mp4", posix, "walk", "../walk_vornel.mov"},
        // Only the last component can carry the extension.
        {"/v.d/take", posix, "take", "/v.d/take_vornel.mov"},
        // A backslash is part of a POSIX name, and "C:" no drive.
        {"clips\\walk.mp4", posix, "clips\\walk", "./clips\\walk_vornel.mov"},
        {"C:\\v\\walk.MP4", posix, "C:\\v\\walk", "./C:\\v\\walk_vornel.mov"},
    };
    for (const Case& c : cases)
        expect_names(c);
}

TEST(OutputNames, WindowsPaths)
{
    const Case cases[] = {
        // Slash and backslash both separate, in any mix.
        {"C:/v/walk.mp4", windows, "walk", "C:/v/walk_vornel.mov"},
        {"C:\\v/w\\walk.mp4", windows, "walk", "C:\\v/w/walk_vornel.mov"},
        {"clips\\walk.mp4", windows, "walk", "clips/walk_vornel.mov"},
        {"clips\\\\walk.mp4", windows, "walk", "clips/walk_vornel.mov"},
        {"walk.mp4", windows, "walk", "./walk_vornel.mov"},
        {"\\walk.mp4", windows, "walk", "\\/walk_vornel.mov"},
        {"c:/walk.mp4", windows, "walk", "c://walk_vornel.mov"},
        // A network share prefix belongs to the directory, like a drive letter.
        {"\\\\server\\share\\v\\walk.mp4", windows, "walk", "\\\\server\\share\\v/walk_vornel.mov"},
        {"\\\\server\\share\\walk.mp4", windows, "walk", "\\\\server\\share\\/walk_vornel.mov"},
        {"//server/share/walk.mp4", windows, "walk", "//server/share//walk_vornel.mov"},
        // Drive-relative: the drive's current directory, so the outputs stay beside
        // the movie instead of landing at the drive's root.
        {"C:clip.mp4", windows, "clip", "C:./clip_vornel.mov"},
        {"C:sub\\clip.mp4", windows, "clip", "C:sub/clip_vornel.mov"},
        // Extensions work as on POSIX, and only in the last component.
        {"C:\\v.d\\take", windows, "take", "C:\\v.d/take_vornel.mov"},
        {"C:\\v\\.clip", windows, ".clip", "C:\\v/.clip_vornel.mov"},
    };
    for (const Case& c : cases)
        expect_names(c);
}

TEST(OutputNames, Extensions)
{
    const Case cases[] = {
        {"/v/walk.tar.gz", posix, "walk.tar", "/v/walk.tar_vornel.mov"},
        {"/v/walk.", posix, "walk", "/v/walk_vornel.mov"},
        {"/v/.clip.mp4", posix, ".clip", "/v/.clip_vornel.mov"},
        {"/v/..clip.mp4", posix, "..clip", "/v/..clip_vornel.mov"},
        {"/v/...", posix, "...", "/v/..._vornel.mov"},
        {"/v/.", posix, ".", "/v/._vornel.mov"},
        {"/v/a..b", posix, "a.", "/v/a._vornel.mov"},
        {"/v/WALK.MOV", posix, "WALK", "/v/WALK_vornel.mov"},
        // The output's own name is still a movie's name.
        {"/v/walk_vornel.mov", posix, "walk_vornel", "/v/walk_vornel_vornel.mov"},
    };
    for (const Case& c : cases)
        expect_names(c);
}

// The outputs' temporaries are made beside them from these parts: drive and folder
// kept as written, so that the temporary lands in the output's own folder.
TEST(OutputNames, PathParts)
{
    const struct {
        const char* path;
        PathStyle style;
        const char* drive;
        const char* folder;
        const char* name;
        const char* extension;
    } cases[] = {
        {"clips/walk_vornel.mov", posix, "", "clips/", "walk_vornel.mov", ".mov"},
        {"//walk_vornel.jpg", posix, "", "//", "walk_vornel.jpg", ".jpg"},
        {"walk", posix, "", "", "walk", ""},
        {"/", posix, "", "/", "", ""},
        {"C:\\v\\walk.mp4", posix, "", "", "C:\\v\\walk.mp4", ".mp4"},
        {"C:\\v/walk_vornel.mov", windows, "C:", "\\v/", "walk_vornel.mov", ".mov"},
        {"C:./clip_vornel.mov", windows, "C:", "./", "clip_vornel.mov", ".mov"},
        {"C:clip.mp4", windows, "C:", "", "clip.mp4", ".mp4"},
        {"\\\\server\\share\\/walk_vornel.mov", windows, "\\\\server\\share", "\\/", "walk_vornel.mov", ".mov"},
        {"\\\\server", windows, "", "\\\\", "server", ""},
        {"/v/..clip", posix, "", "/v/", "..clip", ""},
        {"/v/a..b", posix, "", "/v/", "a..b", ".b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PathParts parts = split_path(c.path, c.style);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(extension_of(parts.name), c.extension);
    }
}

// A folder of photos is named after itself, beside it in its parent, its name kept
// whole; a trailing separator changes nothing.
TEST(OutputNames, PhotoFolders)
{
    const Case cases[] = {
        {"/home/u/Pictures/night", posix, "night", "/home/u/Pictures/night_vornel.mov"},
        {"/home/u/Pictures/night/", posix, "night", "/home/u/Pictures/night_vornel.mov"},
        {"/home/u/Pictures/night//", posix, "night", "/home/u/Pictures/night_vornel.mov"},
        {"night", posix, "night", "./night_vornel.mov"},
        {"night/", posix, "night", "./night_vornel.mov"},
        {"shots/night.2024", posix, "night.2024", "shots/night.2024_vornel.mov"},
        {"shots/.hidden/", posix, ".hidden", "shots/.hidden_vornel.mov"},
        {"/night", posix, "night", "//night_vornel.mov"},
        {"C:\\Pictures\\night\\", windows, "night", "C:\\Pictures/night_vornel.mov"},
        {"C:\\Pictures/night.2024/", windows, "night.2024", "C:\\Pictures/night.2024_vornel.mov"},
        {"night\\", windows, "night", "./night_vornel.mov"},
        {"C:\\night", windows, "night", "C:\\/night_vornel.mov"},
        {"\\\\server\\share\\night\\", windows, "night", "\\\\server\\share\\/night_vornel.mov"},
        // On POSIX a backslash is part of the folder's name.
        {"night\\", posix, "night\\", "./night\\_vornel.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const OutputNames names = photo_folder_output_names(c.source, c.style);
        EXPECT_EQ(names.filenameb, c.base);
        EXPECT_EQ(names.filenameh, c.video);
        EXPECT_EQ(names.filenamej, still_of(c.video));
        EXPECT_EQ(names.filenamem, mp4_of(c.video));
    }
}

TEST(OutputNames, CameraOutputsGoToTheCurrentDirectory)
{
    const OutputNames names = camera_output_names(3);
    EXPECT_EQ(names.filenameb, "camera3");
    EXPECT_EQ(names.filenameh, "./camera3_vornel.mov");
    EXPECT_EQ(names.filenamej, "./camera3_vornel.jpg");
    EXPECT_EQ(names.filenamem, "./camera3_vornel.mp4");
}

// "Save as MP4" puts the MP4 beside the finished trail video, under its name.
TEST(OutputNames, MP4OfAFinishedTrailVideo)
{
    const struct {
        const char* trail_video;
        PathStyle style;
        const char* mp4;
    } cases[] = {
        {"clips/walk_vornel.mov", posix, "clips/walk_vornel.mp4"},
        {"./walk_vornel.mov", posix, "./walk_vornel.mp4"},
        {"//walk_vornel.mov", posix, "//walk_vornel.mp4"},
        {"/v/walk_vornel.MOV", posix, "/v/walk_vornel.mp4"},
        {"/v/a.b_vornel.mov", posix, "/v/a.b_vornel.mp4"},
        {"/v/.clip_vornel.mov", posix, "/v/.clip_vornel.mp4"},
        {"/v/take", posix, "/v/take.mp4"},             // no extension: one is added
        {"/v/.clip", posix, "/v/.clip.mp4"},           // a leading dot is no extension
        {"/v.d/take", posix, "/v.d/take.mp4"},         // nor a dot in a folder's name
        {"/v/walk_vornel.mp4", posix, "/v/walk_vornel.mp4"},  // an MP4 already
        {"C:\\v/walk_vornel.mov", windows, "C:\\v/walk_vornel.mp4"},
        {"C:\\v.d\\take", windows, "C:\\v.d\\take.mp4"},
        {"C:./clip_vornel.mov", windows, "C:./clip_vornel.mp4"},
        {"C:\\v.d\\take", posix, "C:\\v.mp4"},  // on POSIX a backslash is part of the name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trail_video);
        EXPECT_EQ(mp4_name_of(c.trail_video, c.style), c.mp4);
    }
    // The name a run gives its MP4 is the one "Save as MP4" gives its .mov's.
    const OutputNames names = output_names("clips/walk.mp4", posix);
    EXPECT_EQ(mp4_name_of(names.filenameh, posix), names.filenamem);
}

}  // namespace
