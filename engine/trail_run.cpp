#include "trail_run.hpp"

#include "output_names.hpp"
#include "trail_compositor.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {

bool names_camera(const std::string& filename)
{
    return filename.size() == 1 && std::isdigit(static_cast<unsigned char>(filename[0]));
}

RunFailure too_short(const std::string& filename, int frames_read)
{
    return RunFailure(filename + ": only " + std::to_string(frames_read) + " frames; a run needs at least "
                      + std::to_string(frames_needed) + " (a probe frame, " + std::to_string(start_frames)
                      + " frames for the background and one to compose)");
}

RunFailure no_first_frame(const std::string& filename, bool opened)
{
    std::error_code ec;
    if (!names_camera(filename) && !std::filesystem::exists(filename, ec))
        return RunFailure(filename + ": no such file");
    if (!opened)
        return RunFailure(filename + ": cannot be opened as a movie");
    return RunFailure(filename + ": no frame could be read from it");
}

}  // namespace

std::string progress_line(int count, double frame_rate, double activity)
{
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, activity, std::chars_format::fixed).ptr;
    std::string number(digits, end);
    if (number.find('.') == std::string::npos)
        number += ".0";
    const auto seconds = static_cast<long long>(count / frame_rate);
    return std::to_string(seconds) + " " + number + "\n";
}

std::string vornel(const std::string& filename, const RunOptions& options)
{
    // 1. Open the source: a single digit names a camera, anything else a movie file.
    cv::VideoCapture cap;
    if (names_camera(filename))
        cap.open(filename[0] - '0', cv::CAP_ANY);
    else
        cap.open(filename, cv::CAP_FFMPEG);
    double frame = cap.get(cv::CAP_PROP_FPS);
    if (!std::isfinite(frame) || frame <= 0)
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

    // 4. Name the outputs beside the source and open the video writer.
    const OutputNames names = names_camera(filename) ? camera_output_names(filename[0] - '0')
                                                     : output_names(filename);
    const std::string& filenameh = names.filenameh;
    const std::string& filenamej = names.filenamej;
    cv::VideoWriter video(filenameh, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), frame, size,
                          true);
    if (!video.isOpened())
        throw RunFailure(filenameh + ": the trail video cannot be written here");

    // 5. Compose every further frame; keep those with enough activity.
    cv::Mat im_sub;
    int count = 0;
    do {
        ++count;
        const Composite composite = compositor.compose(im);
        im_sub = composite.im_sub;
        if (composite.activity < thresh)
            continue;  // rejected: nothing printed, shown or written, no key read

        std::cout << progress_line(count, frame, composite.activity) << std::flush;
        if (options.preview)
            cv::imshow(preview_title, im_sub);
        video.write(im_sub);
        // The frame that left the history is free; the next read fills it.
        im = compositor.accept(im, im_sub);
        if (options.preview && cv::waitKey(key_wait_ms) == escape_key)
            break;
    } while (!(options.stop_requested && options.stop_requested()) && cap.read(im));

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
        throw RunFailure(filenamej + ": the still image cannot be written here");
    return filenameh;
}
