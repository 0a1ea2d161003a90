// The trail video as written by the built program: close to the exact composites and
// no larger than it used to be, and the same frames whatever the machine's cores.

#include "demo_scene.hpp"
#include "reference_compositor.hpp"
#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The demo's scene with the benchmark's larger objects, written as a camera's MPEG-4:
// the run and the reference both see its decoded frames.
std::string scene_movie(const std::string& dir, cv::Size size, int frames)
{
    const std::string path = dir + "/scene.mp4";
    const DemoScene scene(size, 30, 2);
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, size);
    EXPECT_TRUE(writer.isOpened());
    for (int i = 0; i < frames; ++i)
        writer.write(scene.frame(i));
    return path;
}

// PSNR of each kept frame of the trail video against the composite the reference
// compositor makes of the same decoded movie, in order; frame for frame, so that
// neither movie is held whole.
std::vector<double> fidelity(const std::string& movie, const std::string& video)
{
    cv::VideoCapture in(movie, cv::CAP_FFMPEG), out(video, cv::CAP_FFMPEG);
    Frames start;
    cv::Mat probe;
    in.read(probe);
    for (cv::Mat& frame : start)
        in.read(frame);
    ReferenceCompositor reference;
    reference.start(start);
    std::vector<double> psnr;
    for (cv::Mat im, written; in.read(im);) {
        const Composite composite = reference.compose(im);
        if (composite.activity < 5)
            continue;
        if (!out.read(written))
            break;
        psnr.push_back(cv::PSNR(composite.im_sub, written));
        reference.accept(im, composite.im_sub);
    }
    EXPECT_FALSE(out.read(probe)) << "the trail video holds more frames than were kept";
    return psnr;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The trail video is lossy; how close it comes to the exact composites is at least what
// OpenCV's writer gave on this scene (less a quarter dB for another FFmpeg's encoder),
// and its size no more than a tenth above what that writer wrote.
TEST(TrailVideo, CloseToTheExactCompositesAndNoLargerThanBefore)
{
    struct Case {
        cv::Size size;
        double median_db, worst_db;
        double bytes_per_frame;  // the writer's before
    };
    const Case cases[] = {
        {{1920, 1080}, 35.42 - 0.25, 32.87 - 0.25, 25773},  // OpenCV's writer: 6.2 Mbit/s
        {{768, 576}, 33.43 - 0.25, 31.54 - 0.25, 9318},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const std::string dir = fresh_work_dir("cli_trail_video_fidelity_" + std::to_string(c.size.height));
        const std::string movie = scene_movie(dir, c.size, 150);
        const ProgramResult run = run_program({movie});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::string video = dir + "/scene_vornel.mov";
        const std::vector<double> psnr = fidelity(movie, video);
        ASSERT_GT(psnr.size(), 100u);
        const double per_frame = double(fs::file_size(video)) / double(psnr.size());
        std::cout << "fidelity at " << c.size.width << "x" << c.size.height << ": median " << median(psnr)
                  << " dB, worst " << *std::min_element(psnr.begin(), psnr.end()) << " dB, " << per_frame
                  << " bytes a frame\n";
        EXPECT_GE(median(psnr), c.median_db);
        EXPECT_GE(*std::min_element(psnr.begin(), psnr.end()), c.worst_db);
        EXPECT_LE(per_frame, 1.1 * c.bytes_per_frame);
    }
}

// The encoder's work is split by the frame's size, never by the cores at hand: one
// core and every core give the same frames, byte for byte.
TEST(TrailVideo, OneCoreAndEveryCoreWriteTheSameFrames)
{
    const std::string dir = fresh_work_dir("cli_trail_video_cores");
    const std::string movie = scene_movie(dir, {1280, 720}, 60);
    std::vector<std::vector<cv::Mat>> videos;
    for (const bool one_core : {true, false}) {
        ProgramResult run = one_core ? run_command({"taskset", "-c", "0", VORNEL_PROGRAM, movie})
                                     : run_program({movie});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        videos.push_back(read_movie(dir + "/scene_vornel.mov"));
    }
    ASSERT_GT(videos[0].size(), 20u);
    ASSERT_EQ(videos[0].size(), videos[1].size());
    for (std::size_t i = 0; i < videos[0].size(); ++i)
        EXPECT_TRUE(same_image(videos[0][i], videos[1][i])) << "frame " << i;
}

}  // namespace
