#include "movie_source.hpp"

#include "platform.hpp"
#include "text_format.hpp"

#include <cctype>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace fs = std::filesystem;

namespace {

// FFmpeg reads "pipe:0" or "file:x" as a protocol; an existing file is named so that
// it can only be that file. FFmpeg takes names in UTF-8 on every system.
std::string library_name_of(const std::string& name)
{
    std::error_code ec;
    const fs::path path = utf8_path(name);
    if (name.empty() || path.has_root_path() || !fs::exists(path, ec))
        return name;
    return "./" + name;
}

// A folder as messages show it: ending in a separator, so that it reads as a folder
// and its photos' names can follow it.
std::string shown_folder(const std::string& name)
{
    const std::string shown = printable_name(name);
    if (split_path(name).name.empty())
        return shown;
    // The separator the name already uses, else the system's own.
    const bool windows = host_path_style == PathStyle::windows;
    const std::size_t last = name.find_last_of(windows ? "/\\" : "/");
    return shown + (last != std::string::npos ? name[last] : windows ? '\\' : '/');
}

// "." and ".." name no folder of their own: the outputs are named after the folder they are.
std::string folder_named(const std::string& name)
{
    std::string_view trimmed = name;
    while (trimmed.size() > 1 && split_path(trimmed).name.empty())
        trimmed.remove_suffix(1);
    const std::string_view last = split_path(trimmed).name;
    if (last != "." && last != "..")
        return name;
    std::error_code ec;
    const fs::path absolute = fs::absolute(utf8_path(name), ec);
    return ec ? name : utf8_name(absolute.lexically_normal());
}

// The rate handed to FFmpeg to assume for a raw stream: far above any a movie has, so
// that a stream stating none comes back at this or at its clock's rate, both above it.
// (A tiny one would not do: FFmpeg's guess from timestamps so spaced is some other rate.)
constexpr AVRational assumed_rate = {5000, 1};

}  // namespace

MovieSource movie_source(const std::string& name)
{
    MovieSource source;
    source.name = name;
    source.shown = printable_name(name);
    if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
        source.camera = name[0] - '0';
        source.library_name = name;
        source.outputs = camera_output_names(source.camera);
    } else {
        source.library_name = library_name_of(name);
        std::error_code ec;
        source.photo_folder = !name.empty() && fs::is_directory(utf8_path(name), ec);
        if (source.photo_folder) {
            source.shown = shown_folder(name);
            source.outputs = photo_folder_output_names(folder_named(name));
        } else {
            source.outputs = output_names(name);
        }
    }
    return source;
}

double stated_frame_rate(const MovieSource& source, double library_rate)
{
    if (source.is_camera() || source.library_name.empty())
        return library_rate;
    // Asking again opens the source a second time: a pipe or a device would give this
    // look the frames the run is to read. Only a file can be read twice.
    std::error_code ec;
    if (!fs::is_regular_file(utf8_path(source.name), ec))
        return library_rate;
    // Only the demuxers of raw streams take a rate to assume: for the others the option
    // stays unused in `options`, and their timing is the container's.
    AVDictionary* options = nullptr;
    const std::string assumed = std::to_string(assumed_rate.num) + "/" + std::to_string(assumed_rate.den);
    av_dict_set(&options, "framerate", assumed.c_str(), 0);
    AVFormatContext* format = nullptr;
    const bool opened = avformat_open_input(&format, source.library_name.c_str(), nullptr, &options) >= 0;
    const bool raw_stream = opened && !av_dict_get(options, "framerate", nullptr, 0);
    av_dict_free(&options);
    double rate = library_rate;
    if (raw_stream && avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            // The codec's own timing where it has one (an H.264 stream's field rate halved).
            const AVRational guessed = av_guess_frame_rate(format, format->streams[video], nullptr);
            const bool stated = guessed.num > 0 && guessed.den > 0 && av_cmp_q(guessed, assumed_rate) < 0;
            rate = stated ? av_q2d(guessed) : 0;
        }
    }
    avformat_close_input(&format);
    return rate;
}
