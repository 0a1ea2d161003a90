// The run's stages: the queue that joins them, the reader ahead of the loop and the
// encoder behind it. Frames come out, and go in, in order; a frame handed over is
// never written while its holder keeps it; every way of stopping is clean.

#include "frame_pipeline.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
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

std::string movie_of(const std::string& test, const std::vector<cv::Mat>& frames)
{
    const std::string path = fresh_work_dir("engine_frame_pipeline_" + test) + "/in.avi";
    write_lossless_movie(path, frames);
    return path;
}

TEST(BoundedQueue, HandsItemsOverInOrderAndWaitsForRoom)
{
    BoundedQueue<int> queue(2);
    std::vector<int> got;
    // The pusher fills the queue and has to wait for the popper at every item past two.
    std::thread pusher([&] {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(queue.push(i));
        queue.close();
    });
    while (std::optional<int> item = queue.pop())
        got.push_back(*item);
    pusher.join();
    std::vector<int> want(100);
    for (int i = 0; i < 100; ++i)
        want[std::size_t(i)] = i;
    EXPECT_EQ(got, want);
}

TEST(BoundedQueue, ClosingWakesWhoWaitsAndDrainsWhatIsLeft)
{
    {
        SCOPED_TRACE("a pop waiting on an empty queue");
        BoundedQueue<int> queue(1);
        std::thread popper([&] { EXPECT_FALSE(queue.pop().has_value()); });
        queue.close();
        popper.join();
    }
    {
        SCOPED_TRACE("a push waiting on a full queue");
        BoundedQueue<int> queue(1);
        ASSERT_TRUE(queue.push(1));
        std::thread pusher([&] { EXPECT_FALSE(queue.push(2)); });
        queue.close();
        pusher.join();
        EXPECT_EQ(queue.pop(), std::optional<int>(1)) << "what was in it still comes out";
        EXPECT_FALSE(queue.pop().has_value());
    }
    {
        SCOPED_TRACE("the calls that never wait");
        BoundedQueue<int> queue(1);
        EXPECT_FALSE(queue.try_pop().has_value());
        EXPECT_TRUE(queue.try_push(1));
        EXPECT_FALSE(queue.try_push(2)) << "full";
        EXPECT_EQ(queue.try_pop(), std::optional<int>(1));
        queue.close();
        EXPECT_FALSE(queue.try_push(3)) << "closed";
    }
}

TEST(ReadStage, GivesEveryFrameInOrderThenTheEnd)
{
    const std::vector<cv::Mat> frames = numbered_frames(40);
    cv::VideoCapture cap(movie_of("order", frames), cv::CAP_FFMPEG);
    ReadStage reader(cap, size);
    cv::Mat im;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(reader.next(im)) << "frame " << i;
        ASSERT_TRUE(same_image(im, frames[i])) << "frame " << i;
        reader.recycle(std::move(im));
    }
    EXPECT_FALSE(reader.next(im));
    EXPECT_FALSE(reader.next(im));
    EXPECT_TRUE(reader.changed_size().empty());
}

// Frames the loop keeps (the history) are never decoded into; those it hands back are.
TEST(ReadStage, FramesKeptAreNeverOverwrittenAndFramesHandedBackAreReused)
{
    const std::vector<cv::Mat> frames = numbered_frames(30);
    cv::VideoCapture cap(movie_of("kept", frames), cv::CAP_FFMPEG);
    ReadStage reader(cap, size);
    std::vector<cv::Mat> kept;
    std::vector<const uchar*> handed_back;
    bool reused = false;
    cv::Mat im;
    for (int i = 0; reader.next(im); ++i) {
        for (const uchar* data : handed_back)
            reused = reused || im.data == data;
        if (i % 3 == 0) {
            kept.push_back(std::move(im));  // like a frame entering the history
        } else {
            handed_back.push_back(im.data);
            reader.recycle(std::move(im));
        }
    }
    ASSERT_EQ(kept.size(), 10u);
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(same_image(kept[k], frames[3 * k])) << "kept frame " << 3 * k;
    EXPECT_TRUE(reused) << "no storage handed back was decoded into again";
}

TEST(ReadStage, AFrameOfAnotherSizeEndsTheSource)
{
    std::vector<cv::Mat> frames = numbered_frames(8);
    cv::VideoCapture cap(movie_of("size", frames), cv::CAP_FFMPEG);
    ReadStage reader(cap, cv::Size(32, 48));
    cv::Mat im;
    EXPECT_FALSE(reader.next(im));
    EXPECT_EQ(reader.changed_size(), size);
}

TEST(ReadStage, StopsCleanlyInTheMiddleAndBeforeAnyRead)
{
    const std::vector<cv::Mat> frames = numbered_frames(60);
    const std::string path = movie_of("stop", frames);
    {
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        ReadStage reader(cap, size);
        cv::Mat im;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(reader.next(im));
        EXPECT_TRUE(same_image(im, frames[4]));
    }  // joins while frames wait in the queue
    {
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        ReadStage reader(cap, size);
    }
    {
        // Stopped, it gives no more, and the capture is its owner's again: the owner
        // reads on after the frames handed out or decoded ahead and dropped.
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        ReadStage reader(cap, size);
        cv::Mat im;
        ASSERT_TRUE(reader.next(im));
        reader.stop();
        EXPECT_FALSE(reader.next(im));
        cv::Mat next;
        ASSERT_TRUE(cap.read(next));
        const std::size_t at = closest_image(next, frames);
        EXPECT_GE(at, 1u);
        EXPECT_LE(at, std::size_t(1 + read_depth + 2)) << "the queue's frames, the one being pushed, the one read since";
    }
}

TEST(ReadStage, AnUnopenedSourceEndsAtOnce)
{
    cv::VideoCapture cap;
    ReadStage reader(cap, size);
    cv::Mat im;
    EXPECT_FALSE(reader.next(im));
}

// The encoder's copy is made before write() returns: the caller may write the same
// storage again at once, as the compositor does with its composite.
TEST(EncodeStage, WritesEveryFrameInOrderFromStorageReusedAtOnce)
{
    const std::vector<cv::Mat> frames = numbered_frames(50);
    const std::string path = fresh_work_dir("engine_frame_pipeline_write") + "/out.mov";
    {
        TrailVideoWriter video(path, 30, size);
        EncodeStage encoder(video);
        cv::Mat storage(size, CV_8UC3);
        for (const cv::Mat& frame : frames) {
            frame.copyTo(storage);
            encoder.write(storage);
        }
        storage.setTo(cv::Scalar::all(0));
        encoder.finish();
        EXPECT_EQ(video.frames_written(), int(frames.size()));
    }
    const std::vector<cv::Mat> back = read_movie(path);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(closest_image(back[i], frames), i) << "frame " << i;
}

TEST(EncodeStage, EndingWithoutFinishIsCleanAndFinishingWithNothingWrittenIsFine)
{
    const std::vector<cv::Mat> frames = numbered_frames(12);
    const std::string dir = fresh_work_dir("engine_frame_pipeline_end");
    {
        TrailVideoWriter video(dir + "/unfinished.mov", 30, size);
        EncodeStage encoder(video);
        for (const cv::Mat& frame : frames)
            encoder.write(frame);
    }  // a run given up: the stage and the writer go, the file as it stands
    {
        TrailVideoWriter video(dir + "/empty.mov", 30, size);
        EncodeStage encoder(video);
        encoder.finish();
        EXPECT_EQ(video.frames_written(), 0);
    }
}

// A file that can't take what the encoder gives: FFmpeg's own reason reaches the
// caller, at the next write or at the finish, and never as a success.
TEST(EncodeStage, AFailedWriteComesBackWithItsReason)
{
    const std::vector<cv::Mat> frames = numbered_frames(60);
    try {
        TrailVideoWriter video("/dev/full", 30, size);
        EncodeStage encoder(video);
        for (const cv::Mat& frame : frames)
            encoder.write(frame);
        encoder.finish();
        FAIL() << "writing to a full disk succeeded";
    } catch (const VideoWriteError& failure) {
        EXPECT_NE(std::string(failure.what()).find("No space left on device"), std::string::npos) << failure.what();
    }
}

}  // namespace
