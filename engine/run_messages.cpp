/*
 * Turns the facts of a run that stopped or fell short into the sentences a user reads. Failures
 * come back as RunFailure values for the caller to throw, warnings as plain strings; nothing is
 * thrown or printed here. Apart from no_first_frame, which asks the file system why a movie gave
 * nothing, the functions only format what they are given, so the conditions they speak of must be
 * tested by the caller.
 */
#include "run_messages.hpp"

#include "platform.hpp"
#include "text_format.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

// Tests run from the most specific cause to the least, and the first that matches gives the
// sentence. `opened` matters only for a camera, or for a file that has passed all the other tests.
RunFailure no_first_frame(const MovieSource& source, bool opened)
{
    const std::string& shown = source.shown;
    if (source.name.empty())
        return RunFailure("the movie's name is empty");
    // A camera's name is no path, so it has to be answered before the file system is asked.
    if (source.is_camera())
        return RunFailure("camera " + source.name + (opened ? ": gave no frame" : ": cannot be opened"));
    // The file itself tells best why no frame came: missing, a folder, unreadable.
    std::error_code ec;
    const fs::file_status status = fs::status(utf8_path(source.name), ec);
    // Tested before `ec`, because a missing file may set `ec` too and would then get the system's
    // wording instead of this one.
    if (status.type() == fs::file_type::not_found)
        return RunFailure(shown + ": no such file");
    if (ec)  // a folder on the way that may not be entered, say
        return RunFailure(shown + ": " + ec.message());
    // Needs its own test: on Linux a directory can be opened for reading, so the open below would
    // not catch it.
    if (status.type() == fs::file_type::directory)
        return RunFailure(shown + ": is a directory, not a movie");
    // Opened only to learn whether it may be read, and closed at once; errno has a meaning only in
    // the branch where the open failed.
    if (std::FILE* file = open_file(source.name, "rb"))
        std::fclose(file);
    else
        return RunFailure(shown + ": " + error_text(errno));
    if (!opened)
        return RunFailure(shown + ": cannot be opened as a movie");
    return RunFailure(shown + ": no frame could be read from it");
}

RunFailure too_small_for_encoder(const MovieSource& source, cv::Size size)
{
    // The 4x2 is only wording here, so a change to the limit the caller applies has to be repeated
    // in this sentence.
    return RunFailure(source.shown + ": frames of " + size_text(size)
                      + " are too small for the video encoder; a run needs at least 4x2");
}

RunFailure encoder_refuses(const MovieSource& source, cv::Size size, double frame_rate, TrailVideoKind kind,
                           const std::string& reason)
{
    // Every kind other than h264_mp4 is called mp4v, so a new kind needs its own name here.
    const char* encoder = kind == TrailVideoKind::h264_mp4 ? "H.264" : "mp4v";
    // Looked for anywhere in `reason`, which may hold other text around it. Any other reason is
    // left out of the message, which gives the frame size and rate instead.
    if (reason.find("Encoder not found") != std::string::npos)
        return RunFailure(source.shown + ": this build of FFmpeg has no " + encoder + " encoder");
    return RunFailure(source.shown + ": the " + encoder + " encoder refuses its frames of " + size_text(size)
                      + " at " + shortest_decimal(frame_rate) + " frames per second");
}

RunFailure too_short(const MovieSource& source, int frames_read, int frames_needed)
{
    // The background's share is what remains after the probe frame and the composed one: with
    // `frames_needed` 18 the sentence says 16. The number must therefore count both of them.
    return RunFailure(source.shown + ": only " + std::to_string(frames_read)
                      + (frames_read == 1 ? " frame" : " frames") + "; a run needs at least "
                      + std::to_string(frames_needed) + " (a probe frame, " + std::to_string(frames_needed - 2)
                      + " frames for the background and one to compose)");
}

RunFailure size_changes_at_start(const MovieSource& source, cv::Size size, cv::Size new_size, int frame_number)
{
    return RunFailure(source.shown + ": the frame size changes from " + size_text(size) + " to "
                      + size_text(new_size) + " at frame " + std::to_string(frame_number));
}

RunFailure out_of_memory(const MovieSource& source, cv::Size size)
{
    // The sixteen frames of the history and the run's working images.
    const double bytes = 24.0 * size.width * size.height * 3;
    // Three bytes a pixel, in units of 10^9 bytes: 7680x4320 gives 2,388,787,200 bytes, shown as
    // "2.4 GB". That is more than a 32-bit int holds, so the leading 24.0 must stay a double and
    // come first in the product.
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f GB", bytes / 1e9);
    return RunFailure(source.shown + ": frames of " + size_text(size) + " need about " + amount
                      + " of memory for the background's sixteen frames; there is not that much to be had");
}

RunFailure frame_not_processed(const MovieSource& source, int frame_number, const std::string& reason)
{
    return RunFailure(source.shown + ": frame " + std::to_string(frame_number)
                      + " could not be processed: " + reason);
}

RunFailure folder_not_listed(const MovieSource& source, const std::string& reason)
{
    return RunFailure(source.shown + ": its files cannot be listed: " + reason);
}

RunFailure no_photos(const MovieSource& source)
{
    return RunFailure(source.shown + ": no JPEG, PNG or TIFF images in it");
}

RunFailure too_few_photos(const MovieSource& source, int photos, int frames_needed)
{
    return RunFailure(source.shown + ": only " + std::to_string(photos) + (photos == 1 ? " image" : " images")
                      + "; a run needs at least " + std::to_string(frames_needed));
}

RunFailure no_readable_photo(const MovieSource& source, int photos)
{
    return RunFailure(source.shown + ": none of its " + std::to_string(photos) + " images can be read");
}

RunFailure photo_size_differs(const MovieSource& source, const std::string& photo, cv::Size size, cv::Size new_size)
{
    // Nothing is put between the folder and the photo's name, so `shown` must already end in a
    // separator to read as a path. The odd photo's own size comes first, then the size of those
    // before it.
    return RunFailure(source.shown + printable_name(photo) + ": " + size_text(new_size) + ", where the photos before it are "
                      + size_text(size) + "; a run needs photos of one size");
}

RunFailure directory_in_the_way(const std::string& path, const std::string& what)
{
    return RunFailure(printable_name(path) + ": a directory stands where the " + what + " should go");
}

RunFailure cannot_create(const std::string& path, const std::string& folder, const std::string& reason)
{
    return RunFailure(path + ": cannot create it in " + folder + ": " + reason);
}

RunFailure not_written(const std::string& path, const std::string& what, const std::string& shortfall)
{
    return RunFailure(printable_name(path) + ": the " + what + " could not be written: " + shortfall);
}

RunFailure cannot_put_in_place(const std::string& path, const std::string& reason)
{
    return RunFailure(path + ": cannot put it in place: " + reason);
}

// Begins in lower case and names no file, since it is made to follow the colon in not_written's
// sentence.
std::string holds_fewer_frames(int frames, int frames_written)
{
    return "it holds " + std::to_string(frames) + " of the " + std::to_string(frames_written) + " frames written";
}

std::string does_not_read_back()
{
    return "it does not read back";
}

std::string size_changes_warning(const MovieSource& source, cv::Size size, cv::Size new_size, double seconds)
{
    return source.shown + ": the frame size changes from " + size_text(size) + " to "
           + size_text(new_size) + " at " + clock_time(seconds) + "; the run stops there";
}

std::string ended_early_warning(const MovieSource& source, double seconds_read, double stated_seconds)
{
    // Both times lose their fractions in clock_time; how large a gap deserves the warning is
    // decided by the caller.
    return source.shown + ": the movie ended at " + clock_time(seconds_read)
           + ", before its stated length of " + clock_time(stated_seconds) + "; it may be cut short or damaged";
}

std::string nothing_kept_warning(const MovieSource& source)
{
    return source.shown + ": no frame had enough movement to keep; the trail video has no frames";
}

std::string photo_skipped_warning(const MovieSource& source, const std::string& photo, const std::string& reason)
{
    return source.shown + printable_name(photo) + ": cannot be read: " + reason + "; the run goes on without it";
}

std::string photos_scaled_warning(const MovieSource& source, cv::Size size, cv::Size scaled_size, cv::Size largest)
{
    return source.shown + ": photos of " + size_text(size) + " are scaled down to " + size_text(scaled_size)
           + ", to fit within " + size_text(largest);
}

std::string trimmed_warning(const std::string& video, cv::Size video_size, cv::Size size)
{
    // The video's size comes first, then the movie's, as in "1920x1080, not 1921x1081"; swapped
    // arguments would still compile.
    return printable_name(video) + ": " + size_text(video_size) + ", not " + size_text(size)
           + ": the encoder needs an even width and height";
}
