#include "trail_run.hpp"

#include "frame_pipeline.hpp"
#include "output_names.hpp"
#include "trail_compositor.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool names_camera(const std::string& filename)
{
    return filename.size() == 1 && std::isdigit(static_cast<unsigned char>(filename[0]));
}

// OpenCV and FFmpeg print their own diagnostics on stderr; the run says what went
// wrong itself, so theirs stay quiet unless the user asked for them.
void quiet_video_libraries()
{
    if (!std::getenv("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Read by OpenCV when it first starts FFmpeg; below every FFmpeg message level.
    if (!std::getenv("OPENCV_FFMPEG_DEBUG"))
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
}

RunFailure no_first_frame(const std::string& filename, bool opened)
{
    if (names_camera(filename))
        return RunFailure("camera " + filename + (opened ? ": gave no frame" : ": cannot be opened"));
    std::error_code ec;
    if (!std::filesystem::exists(filename, ec))
        return RunFailure(filename + ": no such file");
    if (std::filesystem::is_directory(filename, ec))
        return RunFailure(filename + ": is a directory, not a movie");
    if (!opened)
        return RunFailure(filename + ": cannot be opened as a movie");
    return RunFailure(filename + ": no frame could be read from it");
}

RunFailure too_short(const std::string& filename, int frames_read)
{
    return RunFailure(filename + ": only " + std::to_string(frames_read) + (frames_read == 1 ? " frame" : " frames")
                      + "; a run needs at least " + std::to_string(frames_needed) + " (a probe frame, "
                      + std::to_string(start_frames) + " frames for the background and one to compose)");
}

// Why an output can't be created where it should go: a directory in the way, a
// directory that takes no new files, or else `otherwise`.
RunFailure unwritable(const std::string& path, const std::string& what, const std::string& otherwise)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return RunFailure(path + ": a directory stands where the " + what + " should go");
    const fs::path dir = fs::path(path).parent_path();
    if (access(dir.c_str(), W_OK) != 0)
        return RunFailure(path + ": cannot create the " + what + " in " + dir.string() + ": " + std::strerror(errno));
    // The system's own reason, when it has one (a name too long, a read-only file, a
    // full disk); a file this probe creates goes again, an existing one is left as it was.
    const bool existed = fs::exists(path, ec);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return RunFailure(path + ": cannot write the " + what + ": " + std::strerror(errno));
    close(fd);
    if (!existed)
        fs::remove(path, ec);
    return RunFailure(path + ": " + otherwise);
}

// The shortest fixed form that reads back as the same double, with at least one
// digit after the point: 12.0, 7.3828125.
std::string shortest_decimal(double value)
{
    char digits[400];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
    std::string number(digits, end);
    if (number.find('.') == std::string::npos)
        number += ".0";
    return number;
}

}  // namespace

std::string printable_name(std::string_view name)
{
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else
            shown += c;
    }
    return shown;
}

std::string progress_line(int count, double frame_rate, double activity)
{
    const auto seconds = static_cast<long long>(count / frame_rate);
    return std::to_string(seconds) + " " + shortest_decimal(activity) + "\n";
}

std::string vornel(const std::string& filename, const RunOptions& options)
{
    // 0. Only the run's own messages reach the terminal.
    quiet_video_libraries();

    // 1. Open the source: a single digit names a camera, anything else a movie file.
    cv::VideoCapture cap;
    if (names_camera(filename))
        cap.open(filename[0] - '0', cv::CAP_ANY);
    else
        cap.open(filename, cv::CAP_FFMPEG);
    double frame = cap.get(cv::CAP_PROP_FPS);
    if (!std::isfinite(frame) || frame <= 0 || frame > highest_rate)
        frame = fallback_rate;

    // 2. The probe frame shows that the source can be decoded at all.
    cv::Mat probe;
    if (!cap.isOpened() || !cap.read(probe)) {
        std::cout << "ERROR\n" << std::endl;
        throw no_first_frame(filename, cap.isOpened());
    }
    probe.release();

    // 3. Sixteen start frames form the first background, then the first loop frame
    //    is read ahead so that a source too short for a run leaves no file behind.
    Frames start;
    for (int i = 0; i < start_frames; ++i)
        if (!cap.read(start[i]))
            throw too_short(filename, 1 + i);
    cv::Mat im;
    if (!cap.read(im))
        throw too_short(filename, 1 + start_frames);
    TrailCompositor compositor;
    compositor.start(start);
    const cv::Size size = start[0].size();
    start = Frames();  // the history alone refers to them, so frames leaving it can be refilled

    // 4. Name the outputs beside the source, make sure the still image will have its
    //    place, and open the video writer; nothing is created unless both can be.
    const OutputNames names = names_camera(filename) ? camera_output_names(filename[0] - '0')
                                                     : output_names(filename);
    const std::string& filenameh = names.filenameh;
    const std::string& filenamej = names.filenamej;
    std::error_code ec;
    if (std::filesystem::is_directory(filenamej, ec))
        throw unwritable(filenamej, "still image", "cannot be written");
    cv::VideoWriter video(filenameh, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), frame, size,
                          true);
    if (!video.isOpened())
        throw unwritable(filenameh, "trail video",
                         "the mp4v encoder refuses frames of " + std::to_string(size.width) + "x"
                             + std::to_string(size.height) + " at " + shortest_decimal(frame)
                             + " frames per second");
    if (options.started)
        options.started();

    // 5. Compose every further frame; keep those with enough activity. The next frame
    //    is decoded, and the last kept one encoded, on threads of their own meanwhile;
    //    frames still go in and come out in order.
    cv::Mat im_sub;
    int count = 0;
    RunProgress local_progress;
    RunProgress& progress = options.report ? options.report->progress : local_progress;
    progress.frame_rate = frame;
    try {
        FrameReader reader(cap);    // from here on only the reader touches cap
        FrameWriter writer(video);  // and only the writer touches video
        for (;;) {
            // One more pass, on the frame in hand.
            ++count;
            const Composite composite = compositor.compose(im);
            im_sub = composite.im_sub;
            ++progress.frames_read;

            // A kept frame is reported, shown, written and committed, then Esc is looked for;
            // a rejected one gets none of that and no key is read for it.
            if (composite.activity >= thresh) {
                ++progress.frames_kept;
                if (options.before_progress_line)
                    options.before_progress_line();
                std::cout << progress_line(count, frame, composite.activity) << std::flush;
                if (options.preview)
                    cv::imshow(preview_title, im_sub);
                writer.write(im_sub);
                // The frame that left the history is free; the next read fills it.
                im = compositor.accept(im, im_sub);
                if (options.preview && cv::waitKey(key_wait_ms) == escape_key)
                    break;
            }

            if (options.on_frame)
                options.on_frame(progress);

            // A stop request (a signal) ends the run as Esc does.
            if (options.stop_requested && options.stop_requested())
                break;

            // The next frame, until the source ends.
            if (!reader.read(im))
                break;
        }
        // Every kept composite is in the file before the still image is written.
        writer.finish();
    } catch (const cv::Exception& failure) {
        // A frame the run can't take (its size changed, say): what was written stays a
        // whole video as the writer goes, and the preview closes with the run.
        if (options.preview)
            cv::destroyAllWindows();
        throw RunFailure(filename + ": frame " + std::to_string(1 + start_frames + count)
                         + " could not be processed: " + failure.err);
    }  // the reader has stopped here, before the capture is released

    // 6. The last composite, kept or not, becomes the still image.
    bool still_written = false;
    try {
        still_written = cv::imwrite(filenamej, im_sub);
    } catch (const cv::Exception&) {
        still_written = false;
    }

    // 7. Close the preview, release the source, and finish the video file.
    if (options.preview)
        cv::destroyAllWindows();
    cap.release();
    video.release();
    if (!still_written)
        throw unwritable(filenamej, "still image", "the still image could not be written");
    return filenameh;
}
