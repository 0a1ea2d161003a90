// Reading ahead and writing behind: frames come out and go in in order, storage
// handed back is reused only once handed back, and every way of stopping is clean.
// The run's pipeline gives the same frames with the preview's side pass as without.

#include "frame_pipeline.hpp"
#include "preview_fit.hpp"
#include "test_movies.hpp"
#include "trail_run.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

const cv::Size size{64, 48};

// Each frame carries its index in its pixels, so order shows at a glance.
std::vector<cv::Mat> numbered_frames(int count)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(i % 256, (i * 7) % 256, 255 - i % 256));
        cv::putText(frame, std::to_string(i), {4, 30}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar::all(0));
        frames.push_back(frame);
    }
    return frames;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string movie_of(const std::string& test, const std::vector<cv::Mat>& frames)
{
    const std::string path = fresh_work_dir("engine_frame_pipeline_" + test) + "/in.avi";
    write_lossless_movie(path, frames);
    return path;
}

TEST(FrameReader, GivesEveryFrameInOrderThenTheEnd)
{
    const std::vector<cv::Mat> frames = numbered_frames(40);
    cv::VideoCapture cap(movie_of("order", frames), cv::CAP_FFMPEG);
    FrameReader reader(cap);
    cv::Mat im;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(reader.read(im)) << "frame " << i;
        ASSERT_TRUE(same_pixels(im, frames[i])) << "frame " << i;
    }
    EXPECT_FALSE(reader.read(im));
    EXPECT_FALSE(reader.read(im));
}

TEST(FrameReader, FramesKeptElsewhereAreNeverOverwritten)
{
    const std::vector<cv::Mat> frames = numbered_frames(30);
    cv::VideoCapture cap(movie_of("kept", frames), cv::CAP_FFMPEG);
    FrameReader reader(cap);
    std::vector<cv::Mat> kept;
    cv::Mat im;
    for (int i = 0; reader.read(im); ++i) {
        if (i % 3 == 0) {
            kept.push_back(im);  // like a frame entering the history
            im = cv::Mat();      // so it is not handed back
        }
    }
    ASSERT_EQ(kept.size(), 10u);
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(same_pixels(kept[k], frames[3 * k])) << "kept frame " << 3 * k;
}

TEST(FrameReader, StopsCleanlyInTheMiddleAndBeforeAnyRead)
{
    const std::vector<cv::Mat> frames = numbered_frames(60);
    const std::string path = movie_of("stop", frames);
    {
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        FrameReader reader(cap);
        cv::Mat im;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(reader.read(im));
        EXPECT_TRUE(same_pixels(im, frames[4]));
    }  // joins while frames wait in the queue
    {
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        FrameReader reader(cap);
    }
    {
        // Stopped, it reads no more, and the capture is its owner's again: the owner
        // reads on after the frame handed out, or after the one decoded ahead and dropped.
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        FrameReader reader(cap);
        cv::Mat im;
        ASSERT_TRUE(reader.read(im));
        reader.stop();
        EXPECT_FALSE(reader.read(im));
        cv::Mat next;
        ASSERT_TRUE(cap.read(next));
        EXPECT_TRUE(same_pixels(next, frames[1]) || same_pixels(next, frames[2]));
    }
}

TEST(FrameReader, AnUnopenedSourceEndsAtOnce)
{
    cv::VideoCapture cap;
    FrameReader reader(cap);
    cv::Mat im;
    EXPECT_FALSE(reader.read(im));
}

TEST(FrameWriter, WritesEveryFrameInOrderAndLetsGoOfItsStorage)
{
    const std::vector<cv::Mat> frames = numbered_frames(50);
    const std::string path = fresh_work_dir("engine_frame_pipeline_write") + "/out.avi";
    cv::VideoWriter video(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30, size, true);
    ASSERT_TRUE(video.isOpened());
    std::vector<cv::Mat> given;
    {
        FrameWriter writer(video);
        for (const cv::Mat& frame : frames) {
            given.push_back(frame.clone());
            writer.write(given.back());  // held, not copied
        }
        writer.finish();
    }
    for (std::size_t i = 0; i < given.size(); ++i)
        EXPECT_EQ(given[i].u->refcount, 1) << "the writer still holds frame " << i;
    video.release();
    const std::vector<cv::Mat> back = read_movie(path);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(same_pixels(back[i], frames[i])) << "frame " << i;
}

TEST(FrameWriter, EndingWithoutFinishStillWritesEveryQueuedFrame)
{
    const std::vector<cv::Mat> frames = numbered_frames(12);
    const std::string path = fresh_work_dir("engine_frame_pipeline_end") + "/out.avi";
    cv::VideoWriter video(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30, size, true);
    ASSERT_TRUE(video.isOpened());
    {
        FrameWriter writer(video);
        for (const cv::Mat& frame : frames)
            writer.write(frame);
    }
    video.release();
    const std::vector<cv::Mat> back = read_movie(path);
    ASSERT_EQ(back.size(), frames.size());
    EXPECT_TRUE(same_pixels(back.back(), frames.back()));
}

TEST(FrameWriter, FinishingWithNothingWrittenAndTwiceIsFine)
{
    cv::VideoWriter video;
    FrameWriter writer(video);
    writer.finish();
    writer.finish();
    SUCCEED();
}

// What a run's loop saw through the pipeline: each composite and its activity, the
// preview's scaled copy of each kept one, and the video written.
struct PipelineRun {
    std::vector<double> activities;
    std::vector<cv::Mat> composites;
    std::vector<cv::Mat> fitted;  // empty where the pipeline scaled none
    std::vector<cv::Mat> video;
};

// The run's loop, as vornel has it, over `movie` with a preview of `preview_size`: the
// start frames come through the pipeline too.
PipelineRun run_pipeline(const std::string& movie, cv::Size preview_size, const std::string& out_path)
{
    cv::VideoCapture cap(movie, cv::CAP_FFMPEG);
    const cv::Size frame_size(int(cap.get(cv::CAP_PROP_FRAME_WIDTH)), int(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
    cv::VideoWriter video(out_path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30, frame_size, true);
    TrailCompositor compositor;
    PipelineRun run;
    {
        FramePipeline pipeline(cap, video, compositor, frame_size, preview_size);
        for (int i = 0; i < history_length; ++i) {
            cv::Mat frame;
            EXPECT_TRUE(pipeline.read(frame));
            compositor.add_start_frame(frame);
        }
        cv::Mat im;
        EXPECT_TRUE(pipeline.read(im));
        do {
            const Composite composite = pipeline.compose(im);
            run.activities.push_back(composite.activity);
            run.composites.push_back(composite.im_sub.clone());
            if (composite.activity >= thresh) {
                pipeline.write(composite.im_sub);
                pipeline.accept(im, composite.im_sub);
                run.fitted.push_back(pipeline.fitted().clone());
                pipeline.wait();
            }
        } while (pipeline.read(im));
        pipeline.finish();
    }
    video.release();
    run.video = read_movie(out_path);
    return run;
}

// The same without a pipeline: read, compose, accept and write in turn on this thread.
PipelineRun run_plainly(const std::string& movie)
{
    cv::VideoCapture cap(movie, cv::CAP_FFMPEG);
    Frames start;
    for (cv::Mat& frame : start)
        cap.read(frame);
    TrailCompositor compositor;
    compositor.start(start);
    PipelineRun run;
    for (cv::Mat im; cap.read(im);) {
        const Composite composite = compositor.compose(im);
        run.activities.push_back(composite.activity);
        run.composites.push_back(composite.im_sub.clone());
        if (composite.activity >= thresh) {
            run.video.push_back(composite.im_sub.clone());
            compositor.accept(im, composite.im_sub);
            im = cv::Mat();  // it has entered the history
        }
    }
    return run;
}

void expect_same_run(const PipelineRun& got, const PipelineRun& want)
{
    EXPECT_EQ(got.activities, want.activities);
    ASSERT_EQ(got.composites.size(), want.composites.size());
    for (std::size_t i = 0; i < got.composites.size(); ++i)
        EXPECT_TRUE(same_pixels(got.composites[i], want.composites[i])) << "composite " << i;
    ASSERT_EQ(got.video.size(), want.video.size());
    for (std::size_t i = 0; i < got.video.size(); ++i)
        EXPECT_TRUE(same_pixels(got.video[i], want.video[i])) << "written frame " << i;
}

TEST(FramePipeline, TheSidePassGivesTheSameFramesAsTheCallersThread)
{
    const std::string dir = fresh_work_dir("engine_frame_pipeline_side_pass");
    const std::string movie = dir + "/in.avi";
    write_lossless_movie(movie, moving_square_frames(70, {64, 48}, 17, 3));
    const PipelineRun plain = run_plainly(movie);
    ASSERT_GT(plain.video.size(), 10u);
    ASSERT_LT(plain.video.size(), plain.composites.size());  // some rejected, so both ways are taken
    {
        SCOPED_TRACE("without the preview");
        expect_same_run(run_pipeline(movie, cv::Size(), dir + "/alone.avi"), plain);
    }

    for (const cv::Size preview_size : {cv::Size(64, 48), cv::Size(40, 30)}) {
        SCOPED_TRACE("preview " + std::to_string(preview_size.width));
        const PipelineRun side = run_pipeline(movie, preview_size, dir + "/side.avi");
        expect_same_run(side, plain);

        // A kept composite after another kept one comes scaled by the side pass, as
        // the window would scale it; the window scales the others itself.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < side.composites.size(); ++i) {
            if (side.activities[i] < thresh)
                continue;
            const cv::Mat& fitted = side.fitted[kept];
            const bool after_kept = i > 0 && side.activities[i - 1] >= thresh;
            if (preview_size == side.composites[i].size() || !after_kept) {
                EXPECT_TRUE(fitted.empty()) << "kept composite " << i;
            } else {
                cv::Mat expected;
                fit_composite(side.composites[i], preview_size, expected);
                EXPECT_TRUE(same_pixels(fitted, expected)) << "kept composite " << i;
            }
            ++kept;
        }
    }
}

// A run that ends while the side pass is under way (an exception in the loop, say)
// waits for it, then stops the writer and the reader.
TEST(FramePipeline, EndingDuringASidePassIsClean)
{
    const std::string dir = fresh_work_dir("engine_frame_pipeline_side_end");
    write_lossless_movie(dir + "/in.avi", moving_square_frames(40, {64, 48}, 17, 3));
    cv::VideoCapture cap(dir + "/in.avi", cv::CAP_FFMPEG);
    Frames start;
    for (cv::Mat& frame : start)
        cap.read(frame);
    TrailCompositor compositor;
    compositor.start(start);
    cv::Mat im;
    cap.read(im);
    cv::VideoWriter video(dir + "/out.avi", cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30,
                          im.size(), true);
    {
        FramePipeline pipeline(cap, video, compositor, im.size(), im.size());
        for (int pass = 0; pass < 5; ++pass) {
            const Composite composite = pipeline.compose(im);
            pipeline.write(composite.im_sub);
            pipeline.accept(im, composite.im_sub);  // kept or not: the side pass runs either way
            pipeline.wait();
            ASSERT_TRUE(pipeline.read(im));
        }
        const Composite composite = pipeline.compose(im);
        pipeline.write(composite.im_sub);
        pipeline.accept(im, composite.im_sub);
    }
    video.release();
    EXPECT_EQ(read_movie(dir + "/out.avi").size(), 6u);
}

}  // namespace
