// The engine's compositor against the step-by-step reference over a long run of
// real frames: a lossy movie, read back the way a run reads it, with kept and
// rejected frames, lights that go down and come up again, and objects of every size.

#include "reference_compositor.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "trail_compositor.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

namespace {

constexpr double keep_level = 5;  // the run keeps a frame whose activity reaches this
const cv::Size movie_size{640, 360};
constexpr int movie_frames = 300;
constexpr double movie_rate = 30;

// A textured, grainy still scene; objects that come in after a still opening, grow
// and shrink; and now and then a few dark frames in which everything moves.
std::vector<cv::Mat> scene_frames()
{
    cv::RNG rng(4242);
    cv::Mat coarse(9, 16, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar(40, 50, 40), cv::Scalar(110, 130, 100));
    cv::Mat scene;
    cv::resize(coarse, scene, movie_size, 0, 0, cv::INTER_CUBIC);
    std::vector<cv::Mat> grain;
    for (int i = 0; i < 5; ++i) {
        cv::Mat g(movie_size, CV_16SC3);
        rng.fill(g, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3));
        grain.push_back(g);
    }

    std::vector<cv::Mat> frames;
    for (int i = 0; i < movie_frames; ++i) {
        cv::Mat frame = scene.clone();
        const double t = i / movie_rate;
        if (i >= 40) {
            const double grow = 0.5 + 0.5 * std::sin(t * 1.3);
            cv::circle(frame, {int(320 + 250 * std::sin(t * 0.9)), int(180 + 140 * std::sin(t * 1.7))},
                       int(10 + 60 * grow), cv::Scalar(60, 230, 90), cv::FILLED, cv::LINE_AA);
            cv::rectangle(frame, cv::Rect(int(20 + 560 * std::fabs(std::fmod(t * 0.3, 2.0) - 1.0)), 60, 40, 200),
                          cv::Scalar(220, 240, 250), cv::FILLED);
            cv::circle(frame, {int(600 - i % 560), 300}, 8, cv::Scalar(30, 40, 220), cv::FILLED);
        }
        if (i % 67 >= 62)
            frame *= 0.05;  // the lights go down: everything moves, into the dark
        cv::Mat noisy;
        frame.convertTo(noisy, CV_16S);
        noisy += grain[i % grain.size()];
        noisy.convertTo(frame, CV_8U);
        frames.push_back(frame);
    }
    return frames;
}

// The movie goes through the run's own codec, so the frames carry its artefacts.
// Each test makes its own, in a folder of its own, as tests run side by side.
std::string make_movie(const std::string& folder)
{
    const std::string path = fresh_work_dir(folder) + "/scene.mov";
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), movie_rate,
                           movie_size, true);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (const cv::Mat& frame : scene_frames())
        writer.write(frame);
    return path;
}

// Both kernels: the wide one this processor may run, and the portable one others run.
class EngineReferenceMatch : public testing::TestWithParam<bool> {};

TEST_P(EngineReferenceMatch, EveryCompositeActivityBackgroundAndTrailOverALongRealRun)
{
    const std::string kernel = GetParam() ? "wide" : "portable";
    cv::VideoCapture cap(make_movie("engine_reference_match_" + kernel), cv::CAP_FFMPEG);
    ASSERT_TRUE(cap.isOpened());

    Frames start;
    for (cv::Mat& frame : start)
        ASSERT_TRUE(cap.read(frame));
    TrailCompositor fast(GetParam());
    ReferenceCompositor reference;
    fast.start(start);
    reference.start(start);
    ASSERT_TRUE(same_image(fast.background_gray(), reference.background_gray()));

    int kept = 0, rejected = 0, index = history_length;
    cv::Mat im;
    while (cap.read(im)) {
        SCOPED_TRACE("frame " + std::to_string(index++));
        const Composite got = fast.compose(im);
        const Composite want = reference.compose(im);
        // The engine's composite is valid only until its next compose: check it now.
        ASSERT_TRUE(same_image(got.im_sub, want.im_sub));
        ASSERT_EQ(got.activity, want.activity);
        ASSERT_EQ(got.activity, cv::mean(got.im_sub)[activity_channel]);
        ASSERT_TRUE(same_image(fast.trail(), reference.trail()));

        if (got.activity < keep_level) {
            ++rejected;
            continue;
        }
        ++kept;
        // As the run does: the frame that leaves the history takes the next read.
        cv::Mat left = fast.accept(im, got.im_sub);
        reference.accept(im, want.im_sub);
        ASSERT_TRUE(same_image(fast.background_gray(), reference.background_gray()));
        ASSERT_TRUE(same_image(fast.trail(), reference.trail()));
        if (kept % history_length == 0) {  // a whole new history each time
            const Frames fast_history = fast.history(), reference_history = reference.history();
            for (int i = 0; i < history_length; ++i)
                ASSERT_TRUE(same_image(fast_history[i], reference_history[i])) << "slot " << i;
        }
        im = left;
    }
    EXPECT_EQ(kept + rejected, movie_frames - history_length);
    EXPECT_GT(kept, 100);
    EXPECT_GT(rejected, 40);
    std::cout << kept << " frames kept, " << rejected << " rejected\n";
}

INSTANTIATE_TEST_SUITE_P(Kernels, EngineReferenceMatch, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Portable"; });

}  // namespace
