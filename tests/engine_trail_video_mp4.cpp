// The trail video as H.264 in an MP4: what ffprobe reads of it (codec, form, rate,
// every frame, the index before the frames), how close it is to the composites and how
// large beside the .mov of the same frames, the same bytes on one core and on all,
// nothing printed; the run's read-back check on it; and "Save as MP4" from a finished
// .mov, whole or not at all.

#include "mp4_copy.hpp"
#include "output_files.hpp"
#include "run_failure.hpp"
#include "run_messages.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "trail_video_writer.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sched.h>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Trail composites as a run on camera footage makes them (as in the .mov writer's
// tests): black where nothing moved; where something did, the textured scene with its
// sensor noise as it was when it moved, over which three objects keep moving.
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

// Written with the writer, one picture used again for every frame; returns the rate taken.
double write_video(const std::string& path, const std::vector<cv::Mat>& frames, double rate, TrailVideoKind kind,
                   int threads = 0)
{
    TrailVideoWriter writer(path, rate, frames[0].size(), threads, kind);
    EXPECT_EQ(writer.kind(), kind);
    const EncoderPicture picture = writer.new_picture();
    for (const cv::Mat& frame : frames) {
        writer.convert(frame, *picture);
        writer.encode(*picture);
    }
    writer.finish();
    EXPECT_EQ(writer.frames_written(), int(frames.size()));
    return writer.rate();
}

// What ffprobe says of the file and its video stream, key by key, its frames counted
// by decoding them all.
std::map<std::string, std::string> probe_fields(const std::string& path)
{
    const ProgramResult probe = run_command(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "format=format_name,nb_streams:stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,avg_frame_rate,"
         "nb_frames,nb_read_frames,duration,color_space,color_range",
         "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(probe.exit_status, 0) << path << ": " << probe.err;
    EXPECT_EQ(probe.err, "") << path;
    std::map<std::string, std::string> fields;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));  // the stream's duration, not the file's
    return fields;
}

// The top-level boxes of an MP4, in file order: "ftyp", "moov", "mdat"...
std::vector<std::string> top_level_boxes(const std::string& path)
{
    const std::string bytes = read_file(path);
    std::vector<std::string> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](std::uint64_t i) { return std::uint64_t(std::uint8_t(bytes[at + i])); };
        std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {  // a 64-bit size follows the type
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            size = bytes.size() - at;  // to the end of the file
        }
        if (size < 8)
            return boxes;
        at += size;
    }
    return boxes;
}

struct Fidelity {
    double median = 0, worst = 0;
};

// PSNR of each frame of the video, as OpenCV reads it back, against the frame that was
// written, cut to the video's even size.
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

// What 4:2:0 alone leaves of the frames, without an encoder: the writer's conversion,
// and back as OpenCV's reader converts (bicubic). Sharp colour edges (a trail's every
// edge against black) and colour texture lose here what no encoder can give back.
Fidelity four_two_zero_fidelity(const std::vector<cv::Mat>& frames)
{
    // A folder of the calling test's own: the sizes' cases run side by side.
    const std::string nowhere =
        fresh_work_dir("engine_trail_video_mp4_conversion_" + current_test_folder_name()) + "/unused.mov";
    const TrailVideoWriter writer(nowhere, 30, frames[0].size());
    const EncoderPicture picture = writer.new_picture();
    const cv::Size size = writer.size();
    SwsContext* scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_YUV420P, size.width, size.height,
                                        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    std::vector<double> psnr;
    cv::Mat back(size, CV_8UC3);
    for (const cv::Mat& frame : frames) {
        writer.convert(frame, *picture);
        std::uint8_t* const rows[] = {back.data};
        const int steps[] = {int(back.step)};
        sws_scale(scaler, picture->data, picture->linesize, 0, size.height, rows, steps);
        psnr.push_back(cv::PSNR(frame(cv::Rect({0, 0}, size)), back));
    }
    sws_freeContext(scaler);
    std::sort(psnr.begin(), psnr.end());
    return {psnr[psnr.size() / 2], psnr.front()};
}

class TrailVideoMp4Test : public testing::Test {
protected:
    std::string dir = fresh_work_dir(std::string("engine_trail_video_mp4_") +
                                     current_test_folder_name());
    std::string file(const std::string& name) const { return dir + "/" + name; }
};

// ---- The file: H.264 that browsers play as it loads, every frame, close and small ----

struct Format {
    cv::Size size;
    double rate;
    const char* frame_rate;  // as ffprobe gives it
    const char* duration;    // the stream's, as ffprobe gives it: every frame's length
    int frames;
};

class Mp4Format : public TrailVideoMp4Test, public testing::WithParamInterface<Format> {};

TEST_P(Mp4Format, IsH264WithItsIndexFirstAndEveryFrameCloseToTheCompositesAndSmallerThanTheMov)
{
    const Format& format = GetParam();
    const std::vector<cv::Mat> frames = camera_trail(format.frames, format.size);
    const std::string mp4 = file("trail.mp4"), mov = file("trail.mov");
    EXPECT_EQ(write_video(mp4, frames, format.rate, TrailVideoKind::h264_mp4), format.rate);
    write_video(mov, frames, format.rate, TrailVideoKind::mpeg4_mov);

    std::map<std::string, std::string> got = probe_fields(mp4);
    EXPECT_EQ(got["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(got["nb_streams"], "1");
    EXPECT_EQ(got["codec_name"], "h264");
    EXPECT_EQ(got["pix_fmt"], "yuv420p");
    EXPECT_EQ(got["color_space"], "smpte170m");  // the scaler's BT.601, said so that players use it
    EXPECT_EQ(got["color_range"], "tv");
    EXPECT_EQ(got["width"], std::to_string(format.size.width & ~1));
    EXPECT_EQ(got["height"], std::to_string(format.size.height & ~1));
    EXPECT_EQ(got["r_frame_rate"], format.frame_rate);
    EXPECT_EQ(got["avg_frame_rate"], format.frame_rate);
    EXPECT_EQ(got["nb_frames"], std::to_string(frames.size()));
    EXPECT_EQ(got["nb_read_frames"], std::to_string(frames.size()));
    EXPECT_EQ(got["duration"], format.duration);  // the last frame is played as long as the others

    // "ftyp", then the index, then the frames: a browser can start before the end comes.
    const std::vector<std::string> boxes = top_level_boxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), "ftyp");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);

    // What the run's check reads of it: every frame, from the index.
    cv::VideoCapture back(mp4, cv::CAP_FFMPEG);
    ASSERT_TRUE(back.isOpened());
    EXPECT_EQ(int(back.get(cv::CAP_PROP_FRAME_COUNT)), int(frames.size()));
    back.release();

    const Fidelity ours = fidelity(mp4, frames), movs = fidelity(mov, frames);
    const Fidelity ceiling = four_two_zero_fidelity(frames);
    const auto mp4_bytes = fs::file_size(mp4), mov_bytes = fs::file_size(mov);
    std::printf("%dx%d: MP4 PSNR median %.2f dB, worst %.2f dB, %.0f kB; the .mov %.2f, %.2f dB, %.0f kB;"
                " 4:2:0 alone %.2f, %.2f dB\n",
                format.size.width, format.size.height, ours.median, ours.worst, mp4_bytes / 1e3, movs.median,
                movs.worst, mov_bytes / 1e3, ceiling.median, ceiling.worst);
    // 40 dB median and 34 worst, or within 1.25 dB median (2 worst) of what 4:2:0 alone
    // leaves: these frames' colour texture keeps even that at 40.1 dB at 1080p and 38.2
    // at 768x576.
    EXPECT_GE(ours.median, std::min(40.0, ceiling.median - 1.25));
    EXPECT_GE(ours.worst, std::min(34.0, ceiling.worst - 2.0));
    EXPECT_GE(ours.median, movs.median + 0.5);  // closer than the .mov, well beyond chance
    // Smaller than the .mov, but where x264's fixed costs (its settings, in the first
    // frame) outweigh frames of a few thousand pixels.
    if (format.size.area() >= 320 * 240) {
        EXPECT_LE(mp4_bytes, mov_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndRates, Mp4Format,
    testing::Values(Format{{1920, 1080}, 30, "30/1", "1.200000", 36},      // where a run's time goes
                    Format{{768, 576}, 25, "25/1", "1.440000", 36},        // PAL
                    Format{{321, 241}, 29.97, "2997/100", "1.001001", 30},  // odd: trimmed to 320x240
                    Format{{480, 272}, 23.976, "2997/125", "1.251251", 30},
                    Format{{96, 64}, 0.5, "1/2", "40.000000", 20},          // a rate below one
                    Format{{64, 48}, 1000, "1000/1", "0.020000", 20}));    // the highest a run gives

// ---- The same file on any machine ----

// This thread, and the threads it starts, on the first core it may use alone while
// the object lives; on all of them again after.
class OneCore {
public:
    OneCore()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t saved_{};
};

TEST_F(TrailVideoMp4Test, GivesTheSameFileOnOneCoreAndOnAll)
{
    // More frames than x264's threads and its look-ahead hold, at a size where its
    // threads' searches reach past each other's rows.
    const std::vector<cv::Mat> frames = camera_trail(40, {1280, 720});
    const std::string one = file("one.mp4"), all = file("all.mp4");
    {
        const OneCore alone;
        write_video(one, frames, 30, TrailVideoKind::h264_mp4, 1);
    }
    for (const int threads : {0, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        write_video(all, frames, 30, TrailVideoKind::h264_mp4, threads);
        EXPECT_TRUE(read_file(all) == read_file(one)) << "differs from the file written on one core";
    }
}

// ---- Nothing printed, and failures in FFmpeg's words ----

// Standard error as it is written during `action`, through the descriptor itself, as
// FFmpeg and x264 write it.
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

TEST_F(TrailVideoMp4Test, WritesWithoutAWordOrFailsInFFmpegsWords)
{
    unsetenv("OPENCV_FFMPEG_DEBUG");
    unsetenv("OPENCV_FFMPEG_LOGLEVEL");
    const std::vector<cv::Mat> frames = camera_trail(30, {640, 480});
    const struct {
        const char* what;
        std::string path;
        rlim_t size_limit;
        const char* reason;
    } cases[] = {
        {"written whole", file("video.mp4"), no_size_limit, "no failure"},  // x264 says a good deal at its info level
        {"full device", "/dev/full", no_size_limit, "No space left on device"},
        {"file grown too large", file("large.mp4"), 20000, "File too large"},
        {"no such folder", "/nonexistent-vornel-folder/video.mp4", no_size_limit, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason = "no failure";
        const std::string printed = standard_error_of(
            [&] {
                std::optional<FileSizeLimit> limit;
                if (c.size_limit != no_size_limit)
                    limit.emplace(c.size_limit);
                try {
                    write_video(c.path, frames, 30, TrailVideoKind::h264_mp4);
                } catch (const VideoWriteError& error) {
                    reason = error.what();
                }
            },
            file("stderr.txt"));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(printed, "");
    }
}

// ---- The run's check before the MP4 is put in place ----

TEST_F(TrailVideoMp4Test, TheRunsCheckCountsTheFramesOfAnMp4)
{
    const std::vector<cv::Mat> frames = camera_trail(24, {640, 360});
    PendingOutput video(file("walk_vornel.mp4"));
    EXPECT_EQ(fs::path(video.path()).filename().string(), ".walk_vornel.mp4." + std::to_string(getpid()) + ".mp4");
    write_video(video.path(), frames, 30, TrailVideoKind::h264_mp4);
    EXPECT_EQ(video_shortfall(video, int(frames.size())), std::nullopt);

    // Cut short, its index (first) still says it holds them all, but its frames end early.
    const std::string bytes = read_file(video.path());
    for (const std::size_t cut : {std::size_t(1), std::size_t(5000), bytes.size() / 2}) {
        SCOPED_TRACE("cut by " + std::to_string(cut));
        PendingOutput short_video(file("short_vornel.mp4"));
        write_file(short_video.path(), bytes.substr(0, bytes.size() - cut));
        cv::VideoCapture counted(short_video.path(), cv::CAP_FFMPEG);
        EXPECT_EQ(int(counted.get(cv::CAP_PROP_FRAME_COUNT)), int(frames.size()));
        counted.release();
        EXPECT_EQ(video_shortfall(short_video, int(frames.size())), does_not_read_back());
    }
    // The check that fails tries a write to the file (it grows by it): last.
    EXPECT_EQ(video_shortfall(video, int(frames.size()) + 1),
              holds_fewer_frames(int(frames.size()), int(frames.size()) + 1));
    write_file(video.path(), bytes);

    video.put_in_place();
    EXPECT_EQ(probe_fields(file("walk_vornel.mp4"))["nb_read_frames"], std::to_string(frames.size()));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk_vornel.mp4"}));
}

// ---- "Save as MP4" from a finished trail video ----

class SaveAsMp4Test : public TrailVideoMp4Test {
protected:
    // A finished trail video, as a run writes it, and its frames.
    std::vector<cv::Mat> frames = camera_trail(36, {768, 576});
    std::string mov = file("walk_vornel.mov"), mp4 = file("walk_vornel.mp4");
    std::string earlier = "an earlier MP4's bytes";

    void SetUp() override { write_video(mov, frames, 25, TrailVideoKind::mpeg4_mov); }
};

TEST_F(SaveAsMp4Test, MakesTheMp4OfTheMovWholeReplacingAnEarlierOne)
{
    write_file(mp4, earlier);
    std::vector<std::pair<int, int>> reported;
    const std::string printed = standard_error_of(
        [&] {
            EXPECT_TRUE(save_as_mp4(mov, mp4, [&](int done, int total) { reported.emplace_back(done, total); }));
        },
        file("stderr.txt"));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk_vornel.mov", "walk_vornel.mp4", "stderr.txt"}));

    std::map<std::string, std::string> got = probe_fields(mp4);
    EXPECT_EQ(got["codec_name"], "h264");
    EXPECT_EQ(got["pix_fmt"], "yuv420p");
    EXPECT_EQ(got["r_frame_rate"], "25/1");
    EXPECT_EQ(got["width"], "768");
    EXPECT_EQ(got["height"], "576");
    EXPECT_EQ(got["nb_read_frames"], std::to_string(frames.size()));
    const std::vector<std::string> boxes = top_level_boxes(mp4);
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat"));

    // Every frame told, in order, out of all the trail video's.
    ASSERT_EQ(reported.size(), frames.size());
    for (std::size_t i = 0; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], std::pair(int(i) + 1, int(frames.size())));

    // Close to the composites as the .mov is: its frames went to the encoder as decoded.
    const Fidelity ours = fidelity(mp4, frames), movs = fidelity(mov, frames);
    std::printf("Save as MP4 at 768x576: PSNR median %.2f dB, worst %.2f dB, %.0f kB; the .mov %.2f, %.2f dB, %.0f kB\n",
                ours.median, ours.worst, fs::file_size(mp4) / 1e3, movs.median, movs.worst, fs::file_size(mov) / 1e3);
    EXPECT_GE(ours.median, movs.median - 0.5);
    EXPECT_LE(fs::file_size(mp4), fs::file_size(mov));
}

TEST_F(SaveAsMp4Test, StoppedOrFailingLeavesAnEarlierMp4AsItWas)
{
    write_file(mp4, earlier);
    const auto only_the_two = std::set<std::string>{"walk_vornel.mov", "walk_vornel.mp4"};

    // Stopped after a few frames: nothing of the new one, no temporary.
    std::atomic<bool> stop = false;
    EXPECT_FALSE(save_as_mp4(mov, mp4, [&](int done, int) { stop = done >= 5; }, &stop));
    EXPECT_EQ(read_file(mp4), earlier);
    EXPECT_EQ(files_in(dir), only_the_two);

    // The disk full (a file-size limit stands for it): the reason, the file named.
    try {
        const FileSizeLimit limit(60000);
        save_as_mp4(mov, mp4);
        ADD_FAILURE() << "saved past the file-size limit";
    } catch (const RunFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), mp4 + ": the MP4 could not be written: File too large");
    }
    EXPECT_EQ(read_file(mp4), earlier);
    EXPECT_EQ(files_in(dir), only_the_two);

    // A trail video that isn't there: its name and the system's reason.
    const std::string missing = file("gone_vornel.mov");
    try {
        save_as_mp4(missing, mp4);
        ADD_FAILURE() << "saved from a missing trail video";
    } catch (const RunFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), missing + ": No such file or directory");
    }
    EXPECT_EQ(read_file(mp4), earlier);

    // An MP4 asked to replace itself is refused, and stays.
    try {
        save_as_mp4(mp4, mp4);
        ADD_FAILURE() << "an MP4 replaced itself";
    } catch (const RunFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(mp4 + ": "), std::string::npos) << failure.what();
    }
    EXPECT_EQ(read_file(mp4), earlier);
    EXPECT_EQ(files_in(dir), only_the_two);
}

}  // namespace
