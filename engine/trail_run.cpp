#include "trail_run.hpp"

#include "frame_pipeline.hpp"
#include "output_files.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "preview_window.hpp"
#include "trail_compositor.hpp"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>

namespace fs = std::filesystem;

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
        set_environment_default("OPENCV_FFMPEG_LOGLEVEL", "-8");
}

// The name handed to the video library. FFmpeg reads "pipe:0" or "file:x" as a
// protocol; an existing file is named so that it can only be that file. FFmpeg
// takes names in UTF-8 on every system.
std::string library_name(const std::string& filename)
{
    std::error_code ec;
    const fs::path path = utf8_path(filename);
    if (filename.empty() || path.has_root_path() || !fs::exists(path, ec))
        return filename;
    return "./" + filename;
}

RunFailure no_first_frame(const std::string& filename, bool opened)
{
    const std::string shown = printable_name(filename);
    if (filename.empty())
        return RunFailure("the movie's name is empty");
    if (names_camera(filename))
        return RunFailure("camera " + filename + (opened ? ": gave no frame" : ": cannot be opened"));
    std::error_code ec;
    const fs::file_status status = fs::status(utf8_path(filename), ec);
    if (status.type() == fs::file_type::not_found)
        return RunFailure(shown + ": no such file");
    if (ec)  // a folder on the way that may not be entered, say
        return RunFailure(shown + ": " + ec.message());
    if (status.type() == fs::file_type::directory)
        return RunFailure(shown + ": is a directory, not a movie");
    if (std::FILE* file = open_file(filename, "rb"))
        std::fclose(file);
    else
        return RunFailure(shown + ": " + error_text(errno));
    if (!opened)
        return RunFailure(shown + ": cannot be opened as a movie");
    return RunFailure(shown + ": no frame could be read from it");
}

RunFailure too_short(const std::string& filename, int frames_read)
{
    return RunFailure(printable_name(filename) + ": only " + std::to_string(frames_read)
                      + (frames_read == 1 ? " frame" : " frames") + "; a run needs at least "
                      + std::to_string(frames_needed) + " (a probe frame, " + std::to_string(start_frames)
                      + " frames for the background and one to compose)");
}

std::string size_text(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// FFmpeg's scaler writes past the end of OpenCV's frame buffer for frames two or
// three pixels wide (a heap corruption inside VideoWriter::write), so they never
// reach it; one pixel wide or high the writer refuses on its own.
bool writer_mishandles(cv::Size size)
{
    return size.width < 4 || size.height < 2;
}

RunFailure out_of_memory(const std::string& filename, cv::Size size)
{
    // The sixteen frames of the history and the run's working images.
    const double bytes = 24.0 * size.width * size.height * 3;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f GB", bytes / 1e9);
    return RunFailure(printable_name(filename) + ": frames of " + size_text(size) + " need about " + amount
                      + " of memory for the background's sixteen frames; there is not that much to be had");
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

// The video holds every frame the run wrote: its index says how many, without a decode.
std::optional<std::string> video_shortfall(const PendingOutput& video, int frames_written)
{
    cv::VideoCapture written(video.path(), cv::CAP_FFMPEG);
    const int frames = written.isOpened() ? int(written.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
    // A video without a frame has no index to read; its container is all there is.
    std::error_code ec;
    const bool whole = frames_written == 0 ? fs::file_size(utf8_path(video.path()), ec) > 0 && !ec
                                           : written.isOpened() && frames == frames_written;
    if (whole)
        return std::nullopt;
    const std::string reason = video.write_failure_reason();
    if (!reason.empty())
        return reason;
    return "it holds " + std::to_string(frames) + " of the " + std::to_string(frames_written) + " frames written";
}

std::optional<std::string> still_shortfall(const PendingOutput& still, bool written, cv::Size size)
{
    if (written && read_image(still.path()).size() == size)
        return std::nullopt;
    const std::string reason = still.write_failure_reason();
    return reason.empty() ? "it does not read back" : reason;
}

void add_warnings(RunReport& report, const std::string& filename, const std::string& filenameh, cv::Size size)
{
    const std::string shown = printable_name(filename);
    const RunProgress& progress = report.progress;
    // A change of frame size, said already, is where such a movie ends.
    if (report.ended_before_stated_length && report.warnings.empty())
        report.warnings.push_back(shown + ": the movie ended at " + clock_time(progress.seconds_read())
                                  + ", before its stated length of "
                                  + clock_time(progress.stated_seconds())
                                  + "; it may be cut short or damaged");
    if (progress.frames_kept == 0)
        report.warnings.push_back(shown + ": no frame had enough movement to keep; the trail video has no frames");
    // The encoder takes even sizes only: the writer drops an odd last column or row.
    const cv::Size video_size(size.width & ~1, size.height & ~1);
    if (video_size != size)
        report.warnings.push_back(printable_name(filenameh) + ": " + size_text(video_size) + ", not "
                                  + size_text(size) + ": the encoder needs an even width and height");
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

int RunProgress::percent_done() const
{
    if (stated_frames <= 0)
        return -1;
    return int(100LL * std::min(frames_read, stated_frames) / stated_frames);
}

double RunProgress::seconds_left(double elapsed_seconds) const
{
    const int done = std::min(frames_read, stated_frames);
    // A second of frames makes a fair measure of the pace; fewer tell little.
    if (stated_frames <= 0 || done <= 0 || elapsed_seconds < 1)
        return -1;
    return std::ceil(elapsed_seconds * (stated_frames - done) / done);
}

std::string progress_line(int count, double frame_rate, double activity)
{
    const auto seconds = static_cast<long long>(count / frame_rate);
    return std::to_string(seconds) + " " + shortest_decimal(activity) + "\n";
}

std::string clock_time(double seconds)
{
    const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string vornel(const std::string& filename, const RunOptions& options)
{
    RunReport local_report;
    RunReport& report = options.report ? *options.report : local_report;
    report = RunReport();
    RunProgress& progress = report.progress;
    const auto frame_done = [&] {
        if (options.on_frame)
            options.on_frame(progress);
    };

    // 0. Only the run's own messages reach the terminal.
    quiet_video_libraries();

    // 1. Open the source: a single digit names a camera, anything else a movie file.
    cv::VideoCapture cap;
    if (names_camera(filename))
        cap.open(filename[0] - '0', cv::CAP_ANY);
    else if (!filename.empty())
        cap.open(library_name(filename), cv::CAP_FFMPEG);
    double frame = cap.get(cv::CAP_PROP_FPS);
    if (!std::isfinite(frame) || frame <= 0 || frame > highest_rate)
        frame = fallback_rate;
    const double stated_frames = cap.get(cv::CAP_PROP_FRAME_COUNT);
    if (std::isfinite(stated_frames) && stated_frames > frames_needed - 1 && stated_frames < 1e9)
        progress.stated_frames = int(stated_frames) - (frames_needed - 1);

    // 2. The probe frame shows that the source can be decoded at all, and its size.
    cv::Mat probe;
    if (!cap.isOpened() || !cap.read(probe)) {
        std::cout << "ERROR\n" << std::endl;
        throw no_first_frame(filename, cap.isOpened());
    }
    const cv::Size size = probe.size();
    probe.release();
    if (writer_mishandles(size))
        throw RunFailure(printable_name(filename) + ": frames of " + size_text(size)
                         + " are too small for the video encoder; a run needs at least 4x2");

    // 3. Name the outputs beside the source and open the writer on a temporary of
    //    the video, so that a refusal comes before any work. Nothing appears under
    //    the outputs' names until both are complete.
    const OutputNames names = names_camera(filename) ? camera_output_names(filename[0] - '0')
                                                     : output_names(filename);
    const std::string& filenameh = names.filenameh;
    const std::string& filenamej = names.filenamej;
    report.filenamej = filenamej;
    std::error_code ec;
    for (const auto& [path, what] : {std::pair{filenameh, "trail video"}, std::pair{filenamej, "still image"}})
        if (fs::is_directory(utf8_path(path), ec))
            throw RunFailure(printable_name(path) + ": a directory stands where the " + what + " should go");
    PendingOutput video_file(filenameh);
    PendingOutput still_file(filenamej);
    const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    cv::VideoWriter video(video_file.path(), cv::CAP_FFMPEG, mp4v, frame, size, true);
    if (!video.isOpened() && frame != fallback_rate) {
        // A rate the encoder can't express (0.001, 123.456789) counts as none.
        frame = fallback_rate;
        video.open(video_file.path(), cv::CAP_FFMPEG, mp4v, frame, size, true);
    }
    if (!video.isOpened())
        throw RunFailure(printable_name(filename) + ": the mp4v encoder refuses its frames of " + size_text(size)
                         + " at " + shortest_decimal(frame) + " frames per second");
    video_file.hide();
    still_file.hide();
    progress.frame_rate = frame;
    if (options.started)
        options.started();

    // 4. Sixteen start frames form the first background, then the first loop frame
    //    is read ahead, so that a source too short for a run is known before the loop.
    TrailCompositor compositor;
    cv::Mat im;
    try {
        Frames start;
        for (int i = 0; i < start_frames; ++i) {
            if (!cap.read(start[i]))
                throw too_short(filename, 1 + i);
            if (start[i].size() != size)
                throw RunFailure(printable_name(filename) + ": the frame size changes from " + size_text(size)
                                 + " to " + size_text(start[i].size()) + " at frame " + std::to_string(2 + i));
            frame_done();
            if (options.abandon_requested && options.abandon_requested())
                throw RunAbandoned();
        }
        if (!cap.read(im))
            throw too_short(filename, 1 + start_frames);
        compositor.start(start);
    } catch (const std::bad_alloc&) {
        throw out_of_memory(filename, size);
    } catch (const cv::Exception& failure) {
        if (failure.code != cv::Error::StsNoMem)
            throw;
        throw out_of_memory(filename, size);
    }

    // 5. Compose every further frame; keep those with enough activity. The next frame
    //    is decoded, and the last kept one encoded, on threads of their own meanwhile;
    //    frames still go in and come out in order.
    PreviewWindow preview(options.preview, options.preview_max_width, options.preview_max_height);
    cv::Mat im_sub;
    int count = 0;
    try {
        FrameReader reader(cap);    // from here on only the reader touches cap
        FrameWriter writer(video);  // and only the writer touches video
        // With the preview, a kept composite is committed, and the next frame read,
        // composed and (if kept) scaled to the preview's size, on a thread of its own
        // while the window shows it and waits for a key; a stop drops that next
        // composite unseen.
        std::future<std::optional<Composite>> ahead;
        cv::Mat fitted, fitted_ahead;  // storage kept from frame to frame
        bool fitted_ahead_ready = false;
        for (;;) {
            // One more pass, on the frame in hand.
            ++count;
            im_sub.release();  // so that the compositor may write the last composite's storage again
            const Composite composite = ahead.valid() ? *ahead.get() : compositor.compose(im);
            const bool fitted_ready = std::exchange(fitted_ahead_ready, false);
            if (fitted_ready)
                std::swap(fitted, fitted_ahead);
            im_sub = composite.im_sub;
            progress.frames_read = count;

            // A kept frame is reported, shown, written and committed, then Esc is looked for;
            // a rejected one gets none of that and no key is read for it.
            bool more = true;
            if (composite.activity >= thresh) {
                ++progress.frames_kept;
                if (options.before_progress_line)
                    options.before_progress_line();
                std::cout << progress_line(count, frame, composite.activity) << std::flush;
                if (options.after_progress_line)
                    options.after_progress_line();
                writer.write(im_sub);
                if (preview.shown()) {
                    const cv::Size drawn = preview.drawn_size(size);
                    ahead = std::async(std::launch::async, [&, drawn]() -> std::optional<Composite> {
                        name_this_thread("vornel-ahead");
                        // The frame that left the history is free; the next read fills it.
                        im = compositor.accept(im, im_sub);
                        more = reader.read(im) && im.size() == size;
                        if (!more)
                            return std::nullopt;
                        Composite next = compositor.compose(im);
                        if (next.activity >= thresh && drawn != size) {
                            PreviewWindow::fit(next.im_sub, drawn, fitted_ahead);
                            fitted_ahead_ready = true;
                        }
                        return next;
                    });
                } else {
                    im = compositor.accept(im, im_sub);
                }
                preview.show(im_sub, fitted_ready ? fitted : cv::Mat());
                const bool stop = preview.stop_asked();
                if (ahead.valid())
                    ahead.wait();  // its failure, if any, comes with the next pass or not at all
                if (stop) {
                    report.stopped_early = true;
                    break;
                }
            }
            frame_done();

            if (options.abandon_requested && options.abandon_requested())
                throw RunAbandoned();  // the pipeline stops and the temporaries go as the stack unwinds
            // A stop request (a signal, the chooser's Stop) ends the run as Esc does.
            if (options.stop_requested && options.stop_requested()) {
                report.stopped_early = true;
                break;
            }

            // The next frame, until the source ends or its frames change size.
            if (!ahead.valid())  // not read already by a side pass
                more = reader.read(im) && im.size() == size;
            if (!more)
                break;
        }
        // Every kept composite is in the file before the still image is written.
        writer.finish();
    } catch (const cv::Exception& failure) {
        // A frame the run can't take: the temporaries go with the run.
        preview.close();
        if (failure.code == cv::Error::StsNoMem)
            throw out_of_memory(filename, size);
        throw RunFailure(printable_name(filename) + ": frame " + std::to_string(1 + start_frames + count)
                         + " could not be processed: " + failure.err);
    }  // the reader has stopped here, before the capture is released
    const bool size_changed = !im.empty() && im.size() != size;
    report.ended_before_stated_length =
        !report.stopped_early
        && (size_changed
            || progress.frames_read < progress.stated_frames - std::max(2, progress.stated_frames / 100));

    // 6. The last composite, kept or not, becomes the still image.
    bool still_written = false;
    try {
        still_written = write_image(still_file.path(), im_sub);
    } catch (const cv::Exception&) {
        still_written = false;
    }

    // 7. Close the preview, release the source, and finish the video file.
    preview.close();
    cap.release();
    video.release();

    // 8. Both files are checked, then put in place: the still image first, so that
    //    the video's appearance means both are complete.
    if (const auto shortfall = video_shortfall(video_file, progress.frames_kept))
        throw RunFailure(printable_name(filenameh) + ": the trail video could not be written: " + *shortfall);
    if (const auto shortfall = still_shortfall(still_file, still_written, im_sub.size()))
        throw RunFailure(printable_name(filenamej) + ": the still image could not be written: " + *shortfall);
    still_file.put_in_place();
    video_file.put_in_place();

    if (size_changed)
        report.warnings.push_back(printable_name(filename) + ": the frame size changes from " + size_text(size)
                                  + " to " + size_text(im.size()) + " at " + clock_time(count / frame)
                                  + "; the run stops there");
    add_warnings(report, filename, filenameh, size);
    return filenameh;
}
