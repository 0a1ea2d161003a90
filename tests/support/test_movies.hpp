#pragma once
// Movies the tests make for themselves, written losslessly so every pixel read back is known.

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// FFV1 in an AVI: reads back bit for bit. Width and height must be even.
void write_lossless_movie(const std::string& path, const std::vector<cv::Mat>& frames, double fps = 30);

// Every frame of a movie, in order, through the same back end the program uses.
std::vector<cv::Mat> read_movie(const std::string& path);

// A still grey scene with a bright square that moves `step` pixels a frame,
// starting at `first_moving_frame` (earlier frames are still). Deterministic.
std::vector<cv::Mat> moving_square_frames(int count, cv::Size size = {64, 48}, int first_moving_frame = 17,
                                          int step = 2);
// Frame `index` of that scene.
cv::Mat moving_square_frame(int index, cv::Size size = {64, 48}, int first_moving_frame = 17, int step = 2);
// The same scene written a frame at a time, never held in memory whole: losslessly,
// or where only the run's length matters, as MPEG-4, several times faster to write.
enum class Coding { lossless, fast };
void write_moving_square_movie(const std::string& path, int count, cv::Size size = {64, 48},
                               int first_moving_frame = 17, int step = 2, Coding coding = Coding::lossless);

// A movie without end while this object lives: the movie at `movie` played over and
// over by ffmpeg into a named pipe at `path`, as fast as its reader takes it, so that
// a run on `path` lasts until the test ends it.
class EndlessMovie {
public:
    EndlessMovie(const std::string& movie, const std::string& path);
    ~EndlessMovie();  // ends the player, whether or not a run took the movie
    EndlessMovie(const EndlessMovie&) = delete;
    EndlessMovie& operator=(const EndlessMovie&) = delete;

private:
    std::string path_;
    std::atomic<pid_t> player_{0};
    std::future<void> playing_;
};

// The names in a folder, its files' whole contents, and a file written whole.
std::set<std::string> files_in(const std::string& dir);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// An empty folder for one test, under the build tree: <work>/<name>.
std::string fresh_work_dir(const std::string& name);
// The running test's name as a folder's: a parameterised test's "Name/3" as "Name_3",
// so that its cases, run at once, never share a folder.
std::string current_test_folder_name();

// An empty folder that every user may enter, in the system's temporary folder: the
// build tree may sit in a home folder that others can't reach. Removed when the object goes.
class ReachableWorkDir {
public:
    explicit ReachableWorkDir(const std::string& name);
    ~ReachableWorkDir();
    ReachableWorkDir(const ReachableWorkDir&) = delete;
    ReachableWorkDir& operator=(const ReachableWorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What ffprobe says of a video file; frames are counted by decoding them all.
struct VideoProbe {
    bool readable = false;      // ffprobe opened the file and found nothing wrong
    std::string format_name;    // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    int video_streams = 0;
    std::string codec_tag;      // of the first video stream, e.g. "mp4v"
    int frames = 0;
    std::string frame_rate;     // as a fraction, e.g. "30/1"
    int width = 0, height = 0;
};
VideoProbe probe_video(const std::string& path);

// What a run over `frames` at `fps` must print and write, worked out with the
// reference compositor: the progress lines, the composites written to the video,
// and the composite of the last loop frame (the still image).
struct ExpectedRun {
    std::string out;
    std::vector<cv::Mat> written;
    cv::Mat still;
};
ExpectedRun expected_run(const std::vector<cv::Mat>& frames, double fps = 30);

// Index of the image in `candidates` closest to `image` (mean absolute difference),
// so that a JPEG can be matched to the composite it was made from.
std::size_t closest_image(const cv::Mat& image, const std::vector<cv::Mat>& candidates);

// The JPEG at `path` was made from `composite`: same size, close to it, and closer
// to it than to any of `others` (composites it must not be mistaken for).
testing::AssertionResult still_image_matches(const std::string& path, const cv::Mat& composite,
                                             const std::vector<cv::Mat>& others);
