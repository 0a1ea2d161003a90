// The trail video's writer on FFmpeg's own libraries: files as OpenCV's writer made
// them (container, codec, tag, rates, time base, frames, size, bit rate, fidelity),
// the same bytes whatever the number of threads, a rate the encoder can't take falling
// back to 30, failures in FFmpeg's words with nothing printed, and a writer let go of
// before its end closing its file.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "trail_video_writer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <mutex>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Trail composites as a run on camera footage makes them: black where nothing moved;
// where something did, the textured scene with what its compression left of the
// sensor's noise, as it was when it moved, over which three objects keep moving and
// laying down new pixels.
std::vector<cv::Mat> camera_trail(int count, cv::Size size)
{
    cv::RNG rng(20261219);
    cv::Mat scene(size, CV_8UC3);
    rng.fill(scene, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(scene, scene, cv::Size(0, 0), 3.5);
    cv::Mat ramp(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        ramp.row(y).setTo(cv::Scalar(60 + 120 * y / size.height, 150, 200 - 120 * y / size.height));
    cv::addWeighted(scene, 0.6, ramp, 0.6, 0, scene);

    std::vector<cv::Mat> frames;
    cv::Mat trail(size, CV_8UC3, cv::Scalar::all(0));
    cv::Mat noise(size, CV_16SC3), frame, moving(size, CV_8UC1);
    const int radius = std::max(2, size.height / 12);
    for (int i = 0; i < count; ++i) {
        rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(1.5));
        cv::add(scene, noise, frame, cv::noArray(), CV_8U);
        moving.setTo(0);
        for (int k = 0; k < 3; ++k) {
            const cv::Point at((size.width / 6 + (k + 1) * i * size.width / 70) % size.width,
                               size.height * (k + 1) / 4 + int(size.height / 8 * std::sin(i * 0.3 + k)));
            cv::circle(frame, at, radius, cv::Scalar(30 + 70 * k, 200 - 50 * k, 90 + 40 * k), cv::FILLED);
            cv::circle(frame, at + cv::Point(radius / 3, 0), radius / 3, cv::Scalar::all(250), cv::FILLED);
            cv::circle(moving, at, radius * 3 / 2, cv::Scalar(255), cv::FILLED);
        }
        frame.copyTo(trail, moving);
        frames.push_back(trail.clone());
    }
    return frames;
}

// Written as the run wrote its trail video before: OpenCV's writer, mp4v in a .mov.
bool write_with_opencv(const std::string& path, const std::vector<cv::Mat>& frames, double rate)
{
    cv::VideoWriter video(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), rate, frames[0].size());
    if (!video.isOpened())
        return false;
    for (const cv::Mat& frame : frames)
        video.write(frame);
    return true;
}

// Written with the writer under test, one picture used again for every frame; returns
// the rate the video took.
double write_with_writer(const std::string& path, const std::vector<cv::Mat>& frames, double rate, int threads = 0)
{
    TrailVideoWriter writer(path, rate, frames[0].size(), threads);
    const EncoderPicture picture = writer.new_picture();
    for (const cv::Mat& frame : frames) {
        writer.convert(frame, *picture);
        writer.encode(*picture);
    }
    writer.finish();
    EXPECT_EQ(writer.frames_written(), int(frames.size()));
    return writer.rate();
}

// What ffprobe says of the file and its video stream, key by key.
std::map<std::string, std::string> probe_fields(const std::string& path)
{
    const ProgramResult probe = run_command(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "format=format_name,nb_streams:stream=codec_name,codec_tag_string,pix_fmt,width,height,r_frame_rate,"
         "avg_frame_rate,time_base,nb_frames,nb_read_frames,duration,has_b_frames",
         "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(probe.exit_status, 0) << path << ": " << probe.err;
    EXPECT_EQ(probe.err, "") << path;
    std::map<std::string, std::string> fields;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            fields[line.substr(0, equals)] += line.substr(equals + 1);  // the stream's duration, then the file's
    return fields;
}

struct Fidelity {
    double median = 0, worst = 0;
};

// PSNR of each frame of the video, as OpenCV reads it back, against the frame that
// was written, cut to the video's even size.
Fidelity fidelity(const std::string& path, const std::vector<cv::Mat>& written)
{
    const std::vector<cv::Mat> read = read_movie(path);
    EXPECT_EQ(read.size(), written.size()) << path;
    std::vector<double> psnr;
    for (std::size_t i = 0; i < std::min(read.size(), written.size()); ++i) {
        const cv::Rect even(0, 0, written[i].cols & ~1, written[i].rows & ~1);
        EXPECT_EQ(read[i].size(), even.size()) << path << " frame " << i;
        if (read[i].size() == even.size())
            psnr.push_back(cv::PSNR(read[i], written[i](even)));
    }
    if (psnr.empty())
        return {};
    std::sort(psnr.begin(), psnr.end());
    return {psnr[psnr.size() / 2], psnr.front()};
}

// The slices that spread the encoding over the cores start their predictions afresh;
// what that costs in PSNR, at most, against OpenCV's one slice.
constexpr double slices_cost_db = 0.05;

class TrailVideoWriterTest : public testing::Test {
protected:
    std::string dir = fresh_work_dir(std::string("engine_trail_video_writer_") +
                                     current_test_folder_name());
    std::string file(const std::string& name) const { return dir + "/" + name; }
};

// ---- The file: what OpenCV's writer made, for the same frames at the same rate ----

struct Format {
    cv::Size size;
    double rate;
    const char* frame_rate;  // as ffprobe gives it
};

class WriterFormat : public TrailVideoWriterTest, public testing::WithParamInterface<Format> {};

TEST_P(WriterFormat, IsOpenCVsWritersFileWithTheSameFramesAndRates)
{
    const Format& format = GetParam();
    const std::vector<cv::Mat> frames = camera_trail(26, format.size);  // three groups of pictures
    const std::string ours = file("ours.mov"), opencvs = file("opencv.mov");
    ASSERT_TRUE(write_with_opencv(opencvs, frames, format.rate));
    EXPECT_EQ(write_with_writer(ours, frames, format.rate), format.rate);

    std::map<std::string, std::string> got = probe_fields(ours);
    const std::map<std::string, std::string> expected = probe_fields(opencvs);
    EXPECT_EQ(got["codec_name"], "mpeg4");
    EXPECT_EQ(got["codec_tag_string"], "mp4v");
    EXPECT_EQ(got["pix_fmt"], "yuv420p");
    EXPECT_EQ(got["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(got["nb_streams"], "1");  // no audio
    EXPECT_EQ(got["has_b_frames"], "0");  // frames in order
    EXPECT_EQ(got["r_frame_rate"], format.frame_rate);
    EXPECT_EQ(got["width"], std::to_string(format.size.width & ~1));
    EXPECT_EQ(got["height"], std::to_string(format.size.height & ~1));
    EXPECT_EQ(got["nb_read_frames"], std::to_string(frames.size()));
    EXPECT_EQ(got, expected);

    const Fidelity mine = fidelity(ours, frames), theirs = fidelity(opencvs, frames);
    EXPECT_GE(mine.median, theirs.median - slices_cost_db);
    EXPECT_GE(mine.worst, theirs.worst - slices_cost_db);
    EXPECT_LE(fs::file_size(ours), fs::file_size(opencvs) * 1.10);
    // Odd sizes lose the last column or row: a picture shifted or scaled by a pixel
    // would be far below.
    EXPECT_GT(mine.worst, 25);
}

INSTANTIATE_TEST_SUITE_P(SizesAndRates, WriterFormat,
                         testing::Values(Format{{320, 240}, 30, "30/1"},        // one slice a job
                                         Format{{321, 241}, 25, "25/1"},        // odd: trimmed to 320x240
                                         Format{{640, 360}, 29.97, "2997/100"}, // a rate in hundredths
                                         Format{{480, 272}, 23.976, "2997/125"},
                                         Format{{352, 288}, 59.94, "2997/50"},
                                         Format{{96, 64}, 0.5, "1/2"},          // a rate below one
                                         Format{{64, 48}, 1000, "1000/1"}));    // the highest a run gives

TEST_F(TrailVideoWriterTest, FallsBackToThirtyWhereTheEncoderCantExpressTheRate)
{
    // OpenCV's writer's refusal, in its words and FFmpeg's, is not what is tested.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);
    const std::vector<cv::Mat> frames = camera_trail(5, {160, 120});
    for (const double rate : {0.001, 123.456789}) {
        SCOPED_TRACE(rate);
        const std::string path = file("fallback.mov"), opencvs = file("opencv.mov");
        EXPECT_EQ(write_with_writer(path, frames, rate), video_fallback_rate);
        EXPECT_FALSE(write_with_opencv(opencvs, frames, rate)) << "OpenCV's writer took it";
        std::map<std::string, std::string> got = probe_fields(path);
        EXPECT_EQ(got["r_frame_rate"], "30/1");
        EXPECT_EQ(got["nb_read_frames"], "5");
    }
}

// ---- Fidelity and size at 1080p, where a run's time goes ----

TEST_F(TrailVideoWriterTest, At1080pIsAsCloseToTheCompositesAsOpenCVsAndAsLarge)
{
    const std::vector<cv::Mat> frames = camera_trail(36, {1920, 1080});
    const std::string ours = file("ours.mov"), opencvs = file("opencv.mov");
    ASSERT_TRUE(write_with_opencv(opencvs, frames, 30));
    write_with_writer(ours, frames, 30);
    const Fidelity mine = fidelity(ours, frames), theirs = fidelity(opencvs, frames);
    const double bits = 8.0 * fs::file_size(ours) / (frames.size() / 30.0) / 1e6;
    const double their_bits = 8.0 * fs::file_size(opencvs) / (frames.size() / 30.0) / 1e6;
    std::printf("1080p: PSNR median %.2f dB, worst %.2f dB, %.2f Mbit/s; OpenCV's writer %.2f, %.2f dB, %.2f Mbit/s\n",
                mine.median, mine.worst, bits, theirs.median, theirs.worst, their_bits);
    EXPECT_GE(mine.median, theirs.median - slices_cost_db);
    EXPECT_GE(mine.worst, theirs.worst - slices_cost_db);
    // What OpenCV's writer reaches on these frames: 38.09 dB median, 36.64 worst.
    EXPECT_GE(mine.median, 38.0);
    EXPECT_GE(mine.worst, 36.5);
    EXPECT_LE(bits, their_bits * 1.10);
    EXPECT_GE(bits, their_bits * 0.90);  // not bought with fewer bits' worth of quality elsewhere
}

// ---- The same file on any machine ----

TEST_F(TrailVideoWriterTest, GivesTheSameFileOnAnyNumberOfThreads)
{
    // 720 rows: five slices, and bands for the conversion that differ with the threads.
    const std::vector<cv::Mat> frames = camera_trail(14, {1280, 720});
    const std::string one = file("one.mov");
    write_with_writer(one, frames, 30, 1);
    const std::string expected = read_file(one);
    const int cores = int(std::max(2u, std::thread::hardware_concurrency()));
    for (const int threads : {2, 3, 7, cores, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string many = file("many.mov");
        write_with_writer(many, frames, 30, threads);
        EXPECT_TRUE(read_file(many) == expected) << "differs from the file written on one thread";
    }
}

TEST_F(TrailVideoWriterTest, GivesTheSameFileWhetherTheEncoderTakesItsPicturesAsTheyAreOrCopiesThem)
{
    // The writer's pictures have the encoder's own rows, which it reads in place; a
    // picture laid out plainly it copies in first. Both must give the same frames.
    const std::vector<cv::Mat> frames = camera_trail(14, {1280, 720});  // whole macroblocks, as read in place
    const std::string taken = file("taken.mov"), copied = file("copied.mov");
    {
        TrailVideoWriter in_place(taken, 30, frames[0].size());
        const EncoderPicture picture = in_place.new_picture();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            in_place.convert(frames[i], *picture);
            const std::uint8_t* filled = picture->data[0];
            in_place.encode(*picture);
            // The first frame is copied: the encoder learns its own rows from its first picture.
            if (i > 0) {
                EXPECT_NE(picture->data[0], filled) << "frame " << i << " was copied, not read in place";
            }
        }
        in_place.finish();
    }
    TrailVideoWriter writer(copied, 30, frames[0].size());
    for (const cv::Mat& frame : frames) {
        AVFrame* plain = av_frame_alloc();
        ASSERT_NE(plain, nullptr);
        const EncoderPicture picture(plain);
        plain->format = AV_PIX_FMT_YUV420P;
        plain->width = frame.cols;
        plain->height = frame.rows;
        ASSERT_GE(av_frame_get_buffer(plain, 0), 0);
        ASSERT_NE(plain->linesize[0], writer.new_picture()->linesize[0]) << "not laid out as the encoder's own";
        writer.convert(frame, *plain);
        writer.encode(*plain);
    }
    writer.finish();
    EXPECT_TRUE(read_file(taken) == read_file(copied));
}

// The run converts on its loop's thread while the encoder's thread encodes the frame
// before: two pictures go round, and the file is the one made on a single thread.
TEST_F(TrailVideoWriterTest, ConvertsOnOneThreadWhileEncodingOnAnother)
{
    const std::vector<cv::Mat> frames = camera_trail(30, {640, 360});
    const std::string alone = file("alone.mov"), together = file("together.mov");
    write_with_writer(alone, frames, 30, 1);

    TrailVideoWriter writer(together, 30, frames[0].size());
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<EncoderPicture> free_pictures, filled;
    free_pictures.push_back(writer.new_picture());
    free_pictures.push_back(writer.new_picture());
    bool done = false;
    std::thread encoding([&] {
        while (true) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !filled.empty() || done; });
            if (filled.empty())
                return;
            EncoderPicture picture = std::move(filled.front());
            filled.pop_front();
            lock.unlock();
            writer.encode(*picture);
            lock.lock();
            free_pictures.push_back(std::move(picture));
            changed.notify_all();
        }
    });
    for (const cv::Mat& frame : frames) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !free_pictures.empty(); });
        EncoderPicture picture = std::move(free_pictures.front());
        free_pictures.pop_front();
        lock.unlock();
        writer.convert(frame, *picture);
        lock.lock();
        filled.push_back(std::move(picture));
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    encoding.join();
    writer.finish();
    EXPECT_EQ(writer.frames_written(), int(frames.size()));
    EXPECT_TRUE(read_file(together) == read_file(alone));
}

// ---- Failures ----

// Standard error as it is written during `action`, through the descriptor itself, as
// FFmpeg writes it.
std::string standard_error_of(const std::function<void()>& action, const std::string& scratch)
{
    std::fflush(stderr);
    const int saved = dup(2);
    const int capture = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, 2);
    close(capture);
    action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(scratch);
}

// Files of this process may grow to `bytes` while it lives, a write past that failing
// with EFBIG as on a full disk of a seekable file; as it was before, after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

constexpr rlim_t no_size_limit = 0;

struct Failure {
    const char* what;
    const char* path;  // "" for one in the test's folder
    cv::Size size;
    double rate;
    rlim_t size_limit;
    const char* reason;
};

class WriterFailure : public TrailVideoWriterTest, public testing::WithParamInterface<Failure> {};

// The reason comes whenever the failure shows: opening, a frame's write, or the index.
TEST_P(WriterFailure, SaysFFmpegsReasonAndPrintsNothing)
{
    const Failure& failure = GetParam();
    unsetenv("OPENCV_FFMPEG_DEBUG");
    unsetenv("OPENCV_FFMPEG_LOGLEVEL");
    const std::string path = *failure.path ? failure.path : file("video.mov");
    const std::vector<cv::Mat> frames =
        camera_trail(30, {std::min(failure.size.width, 640), std::min(failure.size.height, 480)});
    std::string reason = "no failure";
    const std::string printed = standard_error_of(
        [&] {
            std::optional<FileSizeLimit> limit;
            if (failure.size_limit != no_size_limit)
                limit.emplace(failure.size_limit);
            try {
                TrailVideoWriter writer(path, failure.rate, failure.size);
                const EncoderPicture picture = writer.new_picture();
                for (const cv::Mat& frame : frames) {
                    writer.convert(frame, *picture);
                    writer.encode(*picture);
                }
                writer.finish();
            } catch (const VideoWriteError& error) {
                reason = error.what();
            }
        },
        file("stderr.txt"));
    EXPECT_EQ(reason, failure.reason);
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, WriterFailure,
    testing::Values(Failure{"full device", "/dev/full", {640, 480}, 30, no_size_limit, "No space left on device"},
                    Failure{"file grown too large", "", {640, 480}, 30, 20000, "File too large"},
                    Failure{"no such folder", "/nonexistent-vornel-folder/video.mov", {640, 480}, 30, no_size_limit,
                            "No such file or directory"},
                    Failure{"too wide for MPEG-4", "", {8192, 64}, 30, no_size_limit, "Invalid argument"},
                    Failure{"no pixels once trimmed", "", {1, 1}, 30, no_size_limit, "Invalid argument"},
                    // The encoder says why at its own level; the fallback rate then works.
                    Failure{"a rate it can't take", "", {640, 480}, 123.456789, no_size_limit, "no failure"}),
    [](const testing::TestParamInfo<Failure>& info) {
        std::string name = info.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// Encodes `picture` again and again until the writer fails; returns its reason.
std::string encode_until_failure(TrailVideoWriter& writer, AVFrame& picture)
{
    for (int i = 0; i < 1000; ++i) {
        try {
            writer.encode(picture);
        } catch (const VideoWriteError& error) {
            return error.what();
        }
    }
    return "no failure";
}

TEST_F(TrailVideoWriterTest, AfterAFailureEveryCallSaysTheSameReason)
{
    const std::vector<cv::Mat> frames = camera_trail(1, {640, 480});
    const FileSizeLimit limit(100000);
    TrailVideoWriter writer(file("video.mov"), 30, frames[0].size());
    const EncoderPicture picture = writer.new_picture();
    writer.convert(frames[0], *picture);
    const std::string first = encode_until_failure(writer, *picture);
    ASSERT_EQ(first, "File too large");
    EXPECT_EQ(encode_until_failure(writer, *picture), first);
    try {
        writer.finish();
        ADD_FAILURE() << "finish() after a failed write succeeded";
    } catch (const VideoWriteError& error) {
        EXPECT_EQ(std::string(error.what()), first);
    }
}

// ---- Let go of before finish(): the file closed, so that the run can remove it ----

int open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(TrailVideoWriterTest, LetGoOfBeforeItsEndClosesTheFile)
{
    const std::vector<cv::Mat> frames = camera_trail(5, {320, 240});
    const int before = open_descriptors();
    for (const int frames_encoded : {0, 1, 5}) {
        SCOPED_TRACE(std::to_string(frames_encoded) + " frames encoded");
        const std::string path = file("unfinished.mov");
        {
            TrailVideoWriter writer(path, 30, frames[0].size());
            EncoderPicture picture = writer.new_picture();
            for (int i = 0; i < frames_encoded; ++i) {
                writer.convert(frames[i], *picture);
                writer.encode(*picture);
            }
        }
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_TRUE(fs::remove(path));
    }
    // And after a failed write.
    {
        const FileSizeLimit limit(100000);
        TrailVideoWriter writer(file("failed.mov"), 30, frames[0].size());
        const EncoderPicture picture = writer.new_picture();
        writer.convert(frames[0], *picture);
        EXPECT_EQ(encode_until_failure(writer, *picture), "File too large");
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TrailVideoWriterTest, APictureEncodedCanBeFilledAgainAtOnce)
{
    // The encoder may keep an encoded picture's pixels for itself when they suit it as
    // they are (rows of its own stride): filling the picture again must not reach them.
    const std::vector<cv::Mat> frames = camera_trail(12, {1024, 576});
    const std::string reused = file("reused.mov"), fresh = file("fresh.mov");
    write_with_writer(reused, frames, 30);
    TrailVideoWriter writer(fresh, 30, frames[0].size());
    for (const cv::Mat& frame : frames) {
        const EncoderPicture picture = writer.new_picture();
        writer.convert(frame, *picture);
        writer.encode(*picture);
    }
    writer.finish();
    EXPECT_TRUE(read_file(reused) == read_file(fresh));
}

}  // namespace
