// The trail video read back frame by frame, as the chooser's chart asks for it: every
// frame exactly as FFmpeg decodes it, whatever the order of asking; clear failures for
// a video gone, changed or damaged since its run; and a scrubbing worker on which the
// latest request wins.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "trail_frames.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const cv::Size size{256, 144};

// A trail as a run leaves one: a square moves and leaves its colour behind, so that
// every frame differs from the one before and holds all before it.
std::vector<cv::Mat> trail_of_square(int count)
{
    std::vector<cv::Mat> frames;
    cv::Mat trail(size, CV_8UC3, cv::Scalar::all(0));
    const int side = size.height / 6;
    const int across = (size.width - side) / 5;
    for (int i = 0; i < count; ++i) {
        const cv::Rect square(i % across * 5, i / across * side % (size.height - side), side, side);
        cv::rectangle(trail, square, cv::Scalar(40 + i * 3 % 200, 255 - i % 200, 90 + i % 160), cv::FILLED);
        frames.push_back(trail.clone());
    }
    return frames;
}

// Written as the run writes its trail video: mp4v through FFmpeg into a .mov.
void write_trail_video(const std::string& path, const std::vector<cv::Mat>& frames, double rate)
{
    cv::VideoWriter video;
    video.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), rate, size, true);
    ASSERT_TRUE(video.isOpened()) << path;
    for (const cv::Mat& frame : frames)
        video.write(frame);
}

std::string trail_video(const std::string& test, int frames, double rate = 30)
{
    const std::string path = fresh_work_dir("engine_trail_frames_" + test) + "/walk_vornel.mov";
    write_trail_video(path, trail_of_square(frames), rate);
    return path;
}

// Frames `indices` (in order) as the ffmpeg program decodes them, counting from 0.
std::vector<cv::Mat> ffmpeg_frames(const std::string& path, const std::vector<int>& indices)
{
    std::string select;
    for (const int index : indices) {
        select += select.empty() ? "select=" : "+";
        select += "eq(n\\,";
        select += std::to_string(index);
        select += ')';
    }
    const ProgramResult run = run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", select, "-fps_mode",
                                           "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    const std::size_t frame_bytes = std::size_t(size.area()) * 3;
    std::vector<cv::Mat> frames;
    for (std::size_t at = 0; run.exit_status == 0 && at + frame_bytes <= run.out.size(); at += frame_bytes)
        frames.push_back(cv::Mat(size, CV_8UC3, const_cast<char*>(run.out.data() + at)).clone());
    return frames;
}

// What a call failed with; "" where it did not throw TrailVideoUnreadable.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TrailVideoUnreadable& failure) {
        return failure.what();
    }
    return "";
}

bool says(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct Rate {
    const char* name;
    double frames_per_second;
};

// Steps, jumps and a random order, at rates whole and not: each frame is the one a
// plain read from the start gives, and the ffmpeg program agrees on a few.
TEST(TrailFrames, EveryFrameIsTheOneFFmpegDecodesInAnyOrder)
{
    const Rate rates[] = {{"30", 30}, {"ntsc", 30000.0 / 1001}, {"12.5", 12.5}, {"60", 60}};
    for (const Rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        const int count = 150;  // a dozen key frames
        const std::string path = trail_video(std::string("order_") + rate.name, count, rate.frames_per_second);
        const std::vector<cv::Mat> decoded = read_movie(path);
        ASSERT_EQ(int(decoded.size()), count);

        TrailFrames frames(TrailVideoStamp::take(path, count));
        EXPECT_EQ(frames.count(), count);
        std::vector<int> order = {0, count - 1, count / 2, count / 2 + 1, count / 2 + 2, count / 2 + 1,
                                  count / 2, count / 2 - 1, count / 2 - 2, 1, 0, 17, 16, 15, count - 2};
        std::mt19937 random(7);
        for (int i = 0; i < 30; ++i)
            order.push_back(int(random() % count));
        for (const int k : order)
            ASSERT_TRUE(same_image(frames.frame(k), decoded[k])) << "frame " << k;

        const std::vector<int> checked = {0, 13, count / 2, count - 1};
        const std::vector<cv::Mat> by_ffmpeg = ffmpeg_frames(path, checked);
        ASSERT_EQ(by_ffmpeg.size(), checked.size());
        for (std::size_t i = 0; i < checked.size(); ++i)
            EXPECT_TRUE(same_image(TrailFrames(TrailVideoStamp::take(path, count)).frame(checked[i]), by_ffmpeg[i]))
                << "frame " << checked[i];
    }
}

// A step forward decodes one frame, with no seek; steps back seek once for several;
// a frame handed out is never written again, however many come after it.
TEST(TrailFrames, StepsCostOneDecodeAndFramesHandedOutStayAsTheyWere)
{
    const int count = 120;
    const std::string path = trail_video("steps", count);
    const std::vector<cv::Mat> decoded = read_movie(path);
    TrailFrames frames(TrailVideoStamp::take(path, count));

    const cv::Mat kept = frames.frame(60);
    const cv::Mat kept_copy = kept.clone();
    TrailFrames::Work before = frames.work();
    for (int k = 61; k <= 70; ++k)
        ASSERT_TRUE(same_image(frames.frame(k), decoded[k])) << "frame " << k;
    EXPECT_EQ(frames.work().seeks, before.seeks);
    EXPECT_EQ(frames.work().converted - before.converted, 10);
    EXPECT_EQ(frames.work().passed, before.passed);

    before = frames.work();
    for (int k = 69; k >= 40; --k)
        ASSERT_TRUE(same_image(frames.frame(k), decoded[k])) << "frame " << k;
    EXPECT_LE(frames.work().seeks - before.seeks, 5) << "30 steps back";

    std::mt19937 random(3);
    for (int i = 0; i < 40; ++i)
        frames.frame(int(random() % count));
    EXPECT_TRUE(same_image(kept, kept_copy));
}

// What the worker does once requests pause: afterwards a step forward and several
// steps back decode nothing, and the step after the next one decodes one frame.
// Interrupted at once, it decodes nothing.
TEST(TrailFrames, PreparedStepsDecodeNothingMore)
{
    const int count = 120;
    const std::string path = trail_video("prepared", count);
    const std::vector<cv::Mat> decoded = read_movie(path);
    TrailFrames frames(TrailVideoStamp::take(path, count));

    frames.frame(90);
    TrailFrames::Work before = frames.work();
    frames.prepare_steps([] { return true; });
    EXPECT_EQ(frames.work().seeks, before.seeks);
    EXPECT_EQ(frames.work().converted, before.converted);

    frames.frame(60);
    frames.prepare_steps([] { return false; });
    before = frames.work();
    ASSERT_TRUE(same_image(frames.frame(61), decoded[61]));
    for (int k = 60; k >= 54; --k)
        ASSERT_TRUE(same_image(frames.frame(k), decoded[k])) << "frame " << k;
    EXPECT_EQ(frames.work().seeks, before.seeks);
    EXPECT_EQ(frames.work().converted, before.converted);
    EXPECT_EQ(frames.work().passed, before.passed);
    ASSERT_TRUE(same_image(frames.frame(62), decoded[62]));
    EXPECT_EQ(frames.work().converted - before.converted, 1) << "the step after the prepared one";
    EXPECT_EQ(frames.work().passed, before.passed);
}

// One frame, and none: a run that kept one frame, or nothing at all.
TEST(TrailFrames, VideosOfOneFrameAndOfNone)
{
    const std::string one = trail_video("one", 1);
    const cv::Mat only = read_movie(one).at(0);
    TrailFrames frames(TrailVideoStamp::take(one, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same_image(frames.frame(0), only));
    EXPECT_TRUE(says(failure_of([&] { frames.frame(1); }), "no frame 1: it holds 1 frame"));

    const std::string none = fresh_work_dir("engine_trail_frames_none") + "/walk_vornel.mov";
    {
        cv::VideoWriter video(none, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, size, true);
    }
    TrailFrames empty(TrailVideoStamp::take(none, 0));
    EXPECT_EQ(empty.count(), 0);
    const std::string failure = failure_of([&] { empty.frame(0); });
    EXPECT_TRUE(says(failure, none)) << failure;
    EXPECT_TRUE(says(failure, "no frame 0: it holds 0 frames")) << failure;
}

// Each way a trail video stops being its run's: one sentence naming the file.
TEST(TrailFrames, VideoGoneChangedOrDamagedIsSaidNamingTheFile)
{
    const int count = 60;
    const std::string path = trail_video("failures", count);
    const std::string dir = fs::path(path).parent_path().string();
    const std::string original = read_file(path);

    struct Case {
        const char* name;
        std::function<TrailVideoStamp()> arrange;  // returns the stamp the run took
        const char* said;
    };
    const Case cases[] = {
        {"removed",
         [&] {
             const TrailVideoStamp stamp = TrailVideoStamp::take(path, count);
             fs::remove(path);
             return stamp;
         },
         "gone"},
        {"replaced by another run's video",
         [&] {
             const TrailVideoStamp stamp = TrailVideoStamp::take(path, count);
             write_trail_video(dir + "/other.mov", trail_of_square(count + 5), 30);
             fs::rename(dir + "/other.mov", path);
             return stamp;
         },
         "replaced or changed"},
        {"the same bytes written again",
         [&] {
             const TrailVideoStamp stamp = TrailVideoStamp::take(path, count);
             fs::last_write_time(path, stamp.modified + std::chrono::seconds(2));
             return stamp;
         },
         "replaced or changed"},
        {"cut short after the run",
         [&] {
             const TrailVideoStamp stamp = TrailVideoStamp::take(path, count);
             fs::resize_file(path, original.size() / 2);
             return stamp;
         },
         "replaced or changed"},
        {"cut short before the run ended",
         [&] {
             fs::resize_file(path, original.size() / 2);
             return TrailVideoStamp::take(path, count);
         },
         "can't be read as a video: it is damaged"},
        {"fewer frames than the run wrote", [&] { return TrailVideoStamp::take(path, count + 1); },
         "holds 60 frames where its run wrote 61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, original);
        const TrailVideoStamp stamp = c.arrange();
        const std::string failure = failure_of([&] { TrailFrames frames(stamp); });
        EXPECT_TRUE(says(failure, path)) << failure;
        EXPECT_TRUE(says(failure, c.said)) << failure;
        EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    }

    write_file(path, original);
    TrailFrames frames(TrailVideoStamp::take(path, count));
    for (const int k : {-1, count, count + 100}) {
        const std::string failure = failure_of([&] { frames.frame(k); });
        EXPECT_TRUE(says(failure, path)) << failure;
        EXPECT_TRUE(says(failure, "no frame " + std::to_string(k) + ": it holds 60 frames")) << failure;
    }

    // A video removed once open is still read from what was opened.
    const cv::Mat last = read_movie(path).back();
    fs::remove(path);
    EXPECT_TRUE(same_image(frames.frame(count - 1), last));
    EXPECT_TRUE(says(failure_of([&] { TrailVideoStamp::take(path, count); }), "gone"));
}

// Collects what a worker delivers. The first delivery waits inside the callback until
// released, so that requests can be made while the worker is busy.
class Deliveries {
public:
    void deliver(TrailFrameResult result)
    {
        std::unique_lock lock(mutex_);
        results_.push_back(std::move(result));
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Waits for a delivery of `index`; false after 30 s without one.
    bool wait_for(int index)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return !results_.empty() && results_.back().index == index; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<TrailFrameResult> results()
    {
        const std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TrailFrameResult> results_;
    bool released_ = false;
};

// A drag along the chart: fifty requests made while the worker decodes give the frame
// of the last of them, in one decode.
TEST(TrailFrameWorker, LatestRequestWinsAndRequestsNeverPileUp)
{
    const int count = 90;
    const std::string path = trail_video("worker_burst", count);
    const std::vector<cv::Mat> decoded = read_movie(path);
    Deliveries deliveries;
    {
        TrailFrameWorker worker(TrailVideoStamp::take(path, count),
                                [&](TrailFrameResult result) { deliveries.deliver(std::move(result)); });
        const struct ReleaseFirst {  // before the worker ends, whatever fails
            Deliveries& deliveries;
            ~ReleaseFirst() { deliveries.release(); }
        } release_first{deliveries};
        worker.request(5);
        ASSERT_TRUE(deliveries.wait_for(5));  // the worker now waits inside its delivery
        std::mt19937 random(11);
        for (int i = 0; i < 49; ++i)
            worker.request(int(random() % count));
        worker.request(71);
        deliveries.release();
        ASSERT_TRUE(deliveries.wait_for(71));
    }
    const std::vector<TrailFrameResult> results = deliveries.results();
    ASSERT_EQ(results.size(), 2u);
    for (const TrailFrameResult& result : results) {
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(same_image(result.image, decoded[result.index])) << "frame " << result.index;
    }
}

// What a worker's preparation of the next steps has come to: how many times it
// began, and how many it has been done with.
class Preparations {
public:
    void told(bool done)
    {
        const std::lock_guard lock(mutex_);
        ++(done ? done_ : begun_);
        changed_.notify_all();
    }
    // Waits until the worker has begun its `n`-th preparation (`done` false) or been
    // done with it; false after 30 s without.
    bool wait_for(int n, bool done)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return (done ? done_ : begun_) >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0, done_ = 0;
};

// Steps either way after a pause, once the worker has prepared them while idle, and
// the worker ended while it prepares: the right frames, and a clean end.
TEST(TrailFrameWorker, StepsAfterAPauseAreTheRightFrames)
{
    const int count = 90;
    const std::string path = trail_video("worker_pause", count);
    const std::vector<cv::Mat> decoded = read_movie(path);
    Deliveries deliveries;
    deliveries.release();
    Preparations preparations;
    {
        TrailFrameWorker worker(
            TrailVideoStamp::take(path, count), [&](TrailFrameResult result) { deliveries.deliver(std::move(result)); },
            [&](bool done) { preparations.told(done); });
        int prepared = 0;
        for (const int k : {60, 59, 58, 59, 60, 61, 62, 30}) {
            worker.request(k);
            ASSERT_TRUE(deliveries.wait_for(k));
            ASSERT_TRUE(preparations.wait_for(++prepared, true)) << "no preparation after frame " << k;
        }
        worker.request(29);
        ASSERT_TRUE(deliveries.wait_for(29));
        ASSERT_TRUE(preparations.wait_for(++prepared, false));  // preparing now: the worker ends meanwhile
    }
    for (const TrailFrameResult& result : deliveries.results()) {
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(same_image(result.image, decoded[result.index])) << "frame " << result.index;
    }
}

// Failures come back as results naming the file, and the worker goes on answering.
TEST(TrailFrameWorker, FailuresAreDeliveredAsText)
{
    const int count = 30;
    const std::string path = trail_video("worker_failures", count);
    Deliveries deliveries;
    deliveries.release();
    TrailFrameWorker worker(TrailVideoStamp::take(path, count),
                            [&](TrailFrameResult result) { deliveries.deliver(std::move(result)); });
    worker.request(count);
    ASSERT_TRUE(deliveries.wait_for(count));
    worker.request(3);
    ASSERT_TRUE(deliveries.wait_for(3));
    const std::vector<TrailFrameResult> results = deliveries.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].image.empty());
    EXPECT_TRUE(says(results[0].failure, path)) << results[0].failure;
    EXPECT_TRUE(says(results[0].failure, "no frame 30")) << results[0].failure;
    EXPECT_EQ(results[1].failure, "");
    EXPECT_FALSE(results[1].image.empty());

    const std::string gone = trail_video("worker_gone", count);
    const TrailVideoStamp stamp = TrailVideoStamp::take(gone, count);
    fs::remove(gone);
    Deliveries from_gone;
    from_gone.release();
    TrailFrameWorker late(stamp, [&](TrailFrameResult result) { from_gone.deliver(std::move(result)); });
    late.request(0);
    ASSERT_TRUE(from_gone.wait_for(0));
    const std::string failure = from_gone.results().at(0).failure;
    EXPECT_TRUE(says(failure, gone)) << failure;
    EXPECT_TRUE(says(failure, "gone")) << failure;
}

}  // namespace
