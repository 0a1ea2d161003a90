/*
 * Makes synthetic movies and folders for tests, and works out or reads back what a run on them
 * produces. The square scene is drawn from the frame index alone, so the list held in memory and
 * the movie streamed to disk show the same pictures. An endless movie is fed by ffmpeg on a second
 * thread, which shares the player's process id with the destructor that ends it. Expected output
 * comes from replaying the frames through the reference compositor, and a JPEG is then matched
 * against such composites by pixel distance.
 */
#include "test_movies.hpp"

#include <algorithm>

#include "reference_compositor.hpp"
#include "run_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

void write_lossless_movie(const std::string& path, const std::vector<cv::Mat>& frames, double fps)
{
    // The writer takes its size from the first frame, so there must be one.
    if (frames.empty())
        throw std::invalid_argument("no frames for " + path);
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps,
                           frames[0].size());
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (const cv::Mat& frame : frames)
        writer.write(frame);
}

std::vector<cv::Mat> read_movie(const std::string& path)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    // Each pass starts with a new Mat. Copying a Mat into the vector shares its pixels, so reading
    // again into the same one could overwrite frames already stored.
    for (cv::Mat frame; capture.read(frame); frame = cv::Mat())
        frames.push_back(frame);
    return frames;
}

cv::Mat moving_square_frame(int index, cv::Size size, int first_moving_frame, int step)
{
    const int side = std::max(4, size.height / 4);
    cv::Mat frame(size, CV_8UC3, cv::Scalar(60, 70, 80));
    // The product is taken before the remainder, so the square jumps back to the left edge before
    // it would leave the picture. With the defaults, side is 12 and the range 52: frame 16 gives
    // 0, frame 17 gives 2, and frame 42 gives 26 * 2 % 52 = 0 again.
    const int x = std::max(0, index - first_moving_frame + 1) * step % std::max(1, size.width - side);
    cv::rectangle(frame, cv::Rect(x, (size.height - side) / 2, side, side), cv::Scalar(200, 220, 240), cv::FILLED);
    return frame;
}

std::vector<cv::Mat> moving_square_frames(int count, cv::Size size, int first_moving_frame, int step)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(moving_square_frame(i, size, first_moving_frame, step));
    return frames;
}

void write_moving_square_movie(const std::string& path, int count, cv::Size size, int first_moving_frame, int step,
                               Coding coding)
{
    const int fourcc = coding == Coding::lossless ? cv::VideoWriter::fourcc('F', 'F', 'V', '1')
                                                  : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, 30, size);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (int i = 0; i < count; ++i)
        writer.write(moving_square_frame(i, size, first_moving_frame, step));
}

EndlessMovie::EndlessMovie(const std::string& movie, const std::string& path) : path_(path)
{
    // mkfifo fails if the path exists, so a leftover goes first. The pipe must be there before
    // ffmpeg starts, or ffmpeg would create a plain file at that path.
    std::filesystem::remove(path);
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the pipe " + path);
    playing_ = std::async(std::launch::async, [this, movie, path] {
        ProgramOptions options;
        options.timeout_seconds = 280;
        // Runs on the player's thread while the destructor reads the value on the test's thread,
        // hence the atomic.
        options.on_tick = [this](pid_t pid) { player_ = pid; };
        // Copied, not encoded again: the player costs next to nothing.
        run_command({"/usr/bin/env", "ffmpeg", "-loglevel", "quiet", "-stream_loop", "-1", "-i", movie, "-c", "copy",
                     "-f", "avi", "-y", path},
                    options);
    });
}

EndlessMovie::~EndlessMovie()
{
    // The player ends when its reader lets go; one still waiting for a reader is let
    // go by a reader that comes and goes, one still playing to a reader is ended.
    while (playing_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Zero means no player is known yet; kill with process id 0 would signal the test's own
        // process group.
        if (player_ != 0)
            kill(player_, SIGTERM);
        // O_NONBLOCK lets this open return at once even with no writer. It is tried again each
        // round because ffmpeg may not have reached its own open yet.
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
}

std::string fresh_work_dir(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(VORNEL_TEST_WORK_DIR) / name;
    // Whatever an earlier run left under this name is deleted, so two tests running at once must
    // not use the same name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string current_test_folder_name()
{
    // current_test_info() is null outside a running test, so call this only from within one.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that can't be opened gives an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

ReachableWorkDir::ReachableWorkDir(const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vornel-test-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Set explicitly, since the mode of a newly created folder is narrowed by the umask.
    fs::permissions(dir, fs::perms(0755));
    path_ = dir.string();
}

ReachableWorkDir::~ReachableWorkDir()
{
    // The error_code form reports failure without throwing, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

VideoProbe probe_video(const std::string& path)
{
    const ProgramResult probe = run_command({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                             "format=format_name:stream=codec_type,codec_tag_string,nb_read_frames,"
                                             "r_frame_rate,width,height",
                                             "-of", "default=noprint_wrappers=1", path});
    VideoProbe video;
    // With "-v error" ffprobe writes nothing but errors to stderr, so any text there counts as a
    // fault even when the exit status is 0.
    video.readable = probe.exit_status == 0 && probe.err.empty();
    bool in_video_stream = false;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "format_name")
            video.format_name = value;
        else if (key == "codec_type") {
            // The increment happens for video streams alone, and the comparison holds for the
            // first of them. A second video stream is counted but its fields are skipped, as are
            // an audio stream's. This relies on codec_type being printed before the stream's other
            // fields.
            in_video_stream = value == "video" && video.video_streams++ == 0;
        } else if (!in_video_stream)
            continue;
        else if (key == "codec_tag_string")
            video.codec_tag = value;
        else if (key == "nb_read_frames")
            video.frames = std::stoi(value);
        else if (key == "r_frame_rate")
            video.frame_rate = value;
        else if (key == "width")
            video.width = std::stoi(value);
        else if (key == "height")
            video.height = std::stoi(value);
    }
    return video;
}

namespace {

// The activity in its shortest fixed form that reads back as the same double,
// with at least one digit after the point.
std::string shortest_activity(double activity)
{
    // For example, 5 gives "5.0" at once, while 0.125 fails with one and two digits and gives
    // "0.125" with three.
    for (int digits = 1;; ++digits) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", digits, activity);
        if (std::strtod(text, nullptr) == activity)
            return text;
    }
}

}  // namespace

ExpectedRun expected_run(const std::vector<cv::Mat>& frames, double fps)
{
    // Frame 0 is the probe, 1..16 the start frames, the rest the loop.
    Frames start;
    // at() throws when there are too few frames to fill the history.
    for (int i = 0; i < history_length; ++i)
        start[i] = frames.at(1 + i);
    ReferenceCompositor compositor;
    compositor.start(start);

    ExpectedRun run;
    // count is 1 for the first loop frame. At 30 fps, count 29 prints second 0 and count 30 prints
    // second 1.
    for (std::size_t i = 1 + history_length, count = 1; i < frames.size(); ++i, ++count) {
        const Composite composite = compositor.compose(frames[i]);
        // Taken before the activity test, so a rejected last frame still supplies the still image.
        run.still = composite.im_sub.clone();
        // An activity of exactly 5 is kept. A rejected frame adds no line or written image and is
        // not passed to accept.
        if (composite.activity < 5)
            continue;
        run.out += std::to_string(static_cast<long long>(static_cast<double>(count) / fps)) + " "
                   + shortest_activity(composite.activity) + "\n";
        // Shares pixels with run.still, which the next pass points at a new clone instead of
        // overwriting.
        run.written.push_back(run.still);
        compositor.accept(frames[i], composite.im_sub);
    }
    return run;
}

std::size_t closest_image(const cv::Mat& image, const std::vector<cv::Mat>& candidates)
{
    std::size_t closest = 0;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double difference = cv::norm(image, candidates[i], cv::NORM_L1);
        // The strict comparison gives a tie to the lower index; an empty list returns 0.
        if (difference < least) {
            least = difference;
            closest = i;
        }
    }
    return closest;
}

testing::AssertionResult still_image_matches(const std::string& path, const cv::Mat& composite,
                                             const std::vector<cv::Mat>& others)
{
    const cv::Mat still = cv::imread(path, cv::IMREAD_COLOR);
    if (still.empty())
        return testing::AssertionFailure() << path << " can't be read as an image";
    if (still.size() != composite.size())
        return testing::AssertionFailure() << path << " is " << still.size() << ", not " << composite.size();
    // JPEG at its default quality stays within a few levels on average.
    const double mean_difference = cv::norm(still, composite, cv::NORM_L1) / static_cast<double>(still.total() * 3);
    // The mean is over channel values: a 64x48 image has 9216, so a summed difference of up to
    // 18432 passes.
    if (mean_difference > 2.0)
        return testing::AssertionFailure() << path << " differs by " << mean_difference << " on average";
    std::vector<cv::Mat> candidates = others;
    // Added last, so its index is others.size(). Since ties go to the lower index, an identical
    // image in others would make the check fail.
    candidates.push_back(composite);
    const std::size_t closest = closest_image(still, candidates);
    if (closest != others.size())
        return testing::AssertionFailure() << path << " is closer to composite " << closest << " of the others";
    return testing::AssertionSuccess();
}
