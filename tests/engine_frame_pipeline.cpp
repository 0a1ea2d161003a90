// Reading ahead and writing behind: frames come out and go in in order, storage
// handed back is reused only once handed back, and every way of stopping is clean.

#include "frame_pipeline.hpp"
#include "test_movies.hpp"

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
    SUCCEED();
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

}  // namespace
