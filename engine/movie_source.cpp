#include "movie_source.hpp"

#include "platform.hpp"
#include "text_format.hpp"

#include <cctype>
#include <filesystem>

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
        source.outputs = output_names(name);
    }
    return source;
}
