// The run's movie reader against OpenCV's: the same frames to the bit, in the same
// number, on one decoding thread and on many, whether the scaler writes into the frame
// (rows as long as FFmpeg's buffer's, a few coded rows below) or into a buffer of its
// own, and for a picture cropped inside its coded size (the sanitizer build sees any
// read past their planes).

#include "movie_reader.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every frame of `path` through the run's reader, read into one frame as the run does.
std::vector<cv::Mat> read_with_reader(const std::string& path, int cores)
{
    MovieReader reader(path, cores);
    EXPECT_TRUE(reader.is_open()) << path;
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (reader.read(frame))
        frames.push_back(frame.clone());
    EXPECT_FALSE(reader.read(frame)) << "a frame after the end of " << path;
    return frames;
}

void make_movie(const std::string& path, const std::string& size, const std::vector<std::string>& coding)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25:duration=1.2"};
    argv.insert(argv.end(), coding.begin(), coding.end());
    argv.push_back(path);
    const ProgramResult made = run_command(argv);
    if (made.exit_status != 0)
        throw std::runtime_error("cannot make " + path + ": " + made.err);
}

}  // namespace

TEST(MovieReader, GivesOpenCvsFramesToTheBit)
{
    const std::string dir = fresh_work_dir("movie_reader_frames");
    const struct {
        std::string name, size;
        std::vector<std::string> coding;
    } movies[] = {
        // 40 rows coded as 48: the scaler writes into the frame, with rows to spare.
        {"h264_coded_taller.mp4", "64x40", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2"}},
        // 66 pixels a row is no multiple of 32 bytes: converted apart, then copied.
        {"h264_row_apart.mp4", "66x50", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        {"h264_444_odd.mp4", "65x47", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}},
        // Cropped at the top: the picture's planes hold fewer rows than its coded size,
        // which is then not converted.
        {"h264_cropped.mp4", "96x64", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bsf:v", "h264_metadata=crop_top=16"}},
        {"mpeg4.avi", "96x64", {"-c:v", "mpeg4", "-q:v", "4"}},
        {"mjpeg_full_range.avi", "96x64", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}},
        {"ffv1_bgr.mkv", "96x64", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}},
    };
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.name);
        const std::string path = dir + "/" + movie.name;
        make_movie(path, movie.size, movie.coding);
        std::vector<cv::Mat> expected;
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        for (cv::Mat frame; capture.read(frame); frame = cv::Mat())
            expected.push_back(frame);
        ASSERT_GT(expected.size(), 20u);
        for (const int cores : {1, 15}) {
            SCOPED_TRACE(std::to_string(cores) + " cores");
            const std::vector<cv::Mat> got = read_with_reader(path, cores);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].size(), expected[i].size()) << "frame " << i;
                ASSERT_EQ(cv::norm(got[i], expected[i], cv::NORM_INF), 0) << "frame " << i;
            }
        }
        MovieReader reader(path, 4);
        EXPECT_NEAR(reader.frame_rate(), capture.get(cv::CAP_PROP_FPS), 1e-9);
        EXPECT_EQ(reader.stated_frames(), capture.get(cv::CAP_PROP_FRAME_COUNT));
    }
}

TEST(MovieReader, WhatHoldsNoVideoIsNotOpen)
{
    const std::string dir = fresh_work_dir("movie_reader_no_video");
    write_file(dir + "/noise.mp4", std::string(4096, '\x5a'));
    ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac",
                           dir + "/sound.mp4"})
                  .exit_status,
              0);
    for (const std::string name : {"missing.mp4", "noise.mp4", "sound.mp4"}) {
        MovieReader reader(dir + "/" + name, 4);
        EXPECT_FALSE(reader.is_open()) << name;
        cv::Mat frame;
        EXPECT_FALSE(reader.read(frame)) << name;
    }
}
