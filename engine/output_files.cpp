#include "output_files.hpp"

#include "output_names.hpp"
#include "platform.hpp"
#include "run_failure.hpp"
#include "run_messages.hpp"
#include "text_format.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SplitPath {
    std::string folder;  // up to and including the last separator, drive and all; may be empty
    std::string name;
    std::string extension;  // of the name, with its dot
};

SplitPath split(const std::string& path)
{
    const PathParts parts = split_path(path);
    return {std::string(parts.drive) + std::string(parts.folder), std::string(parts.name),
            std::string(extension_of(parts.name))};
}

// Temporaries of `final_path` whose process has ended: left by a kill, a crash or a power cut.
void remove_abandoned_temporaries(const std::string& final_path)
{
    const SplitPath parts = split(final_path);
    const std::string prefix = "." + parts.name + ".";
    std::error_code ec;
    const fs::path folder = utf8_path(parts.folder.empty() ? "." : parts.folder);
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_name(it->path().filename());
        if (name.size() <= prefix.size() + parts.extension.size() || name.compare(0, prefix.size(), prefix) != 0
            || name.compare(name.size() - parts.extension.size(), parts.extension.size(), parts.extension) != 0)
            continue;
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - parts.extension.size());
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long process_id = std::stol(digits);
        if (process_id != current_process_id() && !process_running(process_id))
            abandoned.push_back(it->path());
    }
    for (const fs::path& path : abandoned)
        fs::remove(path, ec);
}

// ".<name>.<pid><extension>" in the folder of `final_path`: hidden, unique to the
// process, and ending in the extension that picks the file's format.
std::string temporary_name(const std::string& final_path, long process_id)
{
    const SplitPath parts = split(final_path);
    return parts.folder + "." + parts.name + "." + std::to_string(process_id) + parts.extension;
}

// The still image read back as write_image wrote it; an empty image when it can't be read.
cv::Mat read_image(const std::string& name)
{
    std::FILE* file = open_file(name, "rb");
    if (!file)
        return {};
    std::vector<uchar> bytes;
    uchar block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// Whether the top-level boxes of a QuickTime or MP4 file end where the file does. An
// MP4's index comes before its frames: cut short, it still counts every frame.
bool boxes_reach_the_end(const std::string& name)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(utf8_path(name), ec);
    std::ifstream file(utf8_path(name), std::ios::binary);
    if (ec || !file)
        return false;
    std::uintmax_t at = 0;
    while (at < size) {
        unsigned char header[16];
        if (size - at < 8 || !file.seekg(std::streamoff(at)) || !file.read(reinterpret_cast<char*>(header), 8))
            return false;
        std::uint64_t box = std::uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (box == 1) {  // a 64-bit size after the type
            if (size - at < 16 || !file.read(reinterpret_cast<char*>(header + 8), 8))
                return false;
            box = 0;
            for (int i = 8; i < 16; ++i)
                box = box << 8 | header[i];
        } else if (box == 0) {  // to the end of the file
            box = size - at;
        }
        if (box < 8 || box > size - at)
            return false;
        at += box;
    }
    return size > 0;
}

}  // namespace

PendingOutput::PendingOutput(std::string final_path)
    : final_(std::move(final_path)), temporary_(temporary_name(final_, current_process_id()))
{
    remove_abandoned_temporaries(final_);
    // "x": created new or not at all, so a link planted under this name is never followed.
    std::FILE* file = open_file(temporary_, "wbx");
    if (!file && errno == EEXIST) {
        // Ours from an earlier run in this process, or a stray file under our name.
        std::error_code ec;
        fs::remove(utf8_path(temporary_), ec);
        file = open_file(temporary_, "wbx");
    }
    if (!file) {
        const int error_number = errno;
        std::string folder = split(final_).folder;
        if (folder.size() > 1)
            folder.pop_back();  // "clips/" reads as "clips"; "/" stays
        throw cannot_create(final_, folder.empty() ? "." : folder, error_text(error_number));
    }
    std::fclose(file);
}

PendingOutput::~PendingOutput()
{
    if (!in_place_) {
        std::error_code ec;
        fs::remove(utf8_path(temporary_), ec);
    }
}

void PendingOutput::hide() const
{
    hide_file(temporary_);
}

std::string PendingOutput::sync()
{
    if (synced_)
        return "";
    const std::string reason = sync_file(temporary_);
    synced_ = reason.empty();
    return reason;
}

void PendingOutput::put_in_place()
{
    std::string reason = sync();
    if (reason.empty())
        reason = replace_file(temporary_, final_);
    if (!reason.empty())
        throw cannot_put_in_place(final_, reason);
    in_place_ = true;
    const std::string folder = split(final_).folder;
    reason = sync_folder(folder.empty() ? "." : folder);
    // In place, but a power cut could bring back what the name held: the disk is failing.
    if (!reason.empty())
        throw RunFailure(printable_name(final_) + ": in place, but its folder could not be synced: " + reason);
}

std::string PendingOutput::write_failure_reason() const
{
    // More than a block's slack, so a full disk shows itself; the temporary goes anyway.
    std::FILE* file = open_file(temporary_, "ab");
    if (!file)
        return error_text(errno);
    const std::vector<char> block(1 << 20);
    errno = 0;
    const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0;
    const int error_number = errno;
    std::fclose(file);
    return written || error_number == 0 ? "" : error_text(error_number);
}

// OpenCV's imwrite and imread take names in the system's narrow code page; encoded
// and decoded in memory, an image goes through a UTF-8 name on every system.
bool write_image(const std::string& name, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", image, bytes))
        return false;
    std::FILE* file = open_file(name, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::optional<std::string> video_shortfall(PendingOutput& video, int frames_written)
{
    // The video's index says how many frames it holds, without a decode.
    cv::VideoCapture written(video.path(), cv::CAP_FFMPEG);
    const int frames = written.isOpened() ? int(written.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
    // A video without a frame has no index to read; its container is all there is.
    std::error_code ec;
    const bool counted = written.isOpened() && frames == frames_written;
    written.release();
    const bool whole = frames_written == 0 ? fs::file_size(utf8_path(video.path()), ec) > 0 && !ec
                                           : counted && boxes_reach_the_end(video.path());
    if (whole) {
        const std::string reason = video.sync();
        return reason.empty() ? std::nullopt : std::optional(reason);
    }
    const std::string reason = video.write_failure_reason();
    if (!reason.empty())
        return reason;
    return counted ? does_not_read_back() : holds_fewer_frames(frames, frames_written);
}

std::optional<std::string> still_shortfall(PendingOutput& still, bool written, cv::Size size)
{
    if (written && read_image(still.path()).size() == size) {
        const std::string reason = still.sync();
        return reason.empty() ? std::nullopt : std::optional(reason);
    }
    const std::string reason = still.write_failure_reason();
    return reason.empty() ? does_not_read_back() : reason;
}
