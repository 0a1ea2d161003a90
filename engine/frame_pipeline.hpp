#pragma once
// The run's frames on their way, each stage on a thread of its own: decoded ahead and
// encoded behind, so that a run composes one frame while the next is decoded and the
// last kept one is encoded; and with the preview, the pass after a kept frame begun
// while that frame is handed to the window. Frames come out, and go in,
// in order; the queues are small and bounded.

#include "trail_compositor.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <thread>
#include <vector>

// Names the calling thread (at most 15 characters), so that a profile or a benchmark
// can tell the run's threads apart.
void name_this_thread(const char* name);

// Frames on their way through the reader, and through the writer, counting the one
// being decoded or encoded; each costs 6 MB at 1080p, 25 MB at 2160p. One keeps the
// reader busy while the run composes. The writer takes a second, so that a kept frame
// is handed over while the last is still being encoded: on two busy cores that saves
// about 6% of a 1080p run's time.
inline constexpr int read_depth = 1;
inline constexpr int write_depth = 2;

// Reads `cap` on its own thread. While a FrameReader lives, only it touches `cap`.
class FrameReader {
public:
    explicit FrameReader(cv::VideoCapture& cap, int depth = read_depth);
    ~FrameReader();  // stops
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Stops reading and returns once the thread has ended: frames decoded ahead are
    // dropped, and `cap` is the caller's again. read() then gives no more frames.
    void stop();

    // The next frame, as VideoCapture::read gives it: the storage that `frame` held
    // may be filled by a later read, so nothing else may refer to it. False once the
    // source has no more frames; rethrows what a failed read threw.
    bool read(cv::Mat& frame);

private:
    void run();

    cv::VideoCapture& cap_;
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<cv::Mat> ready_;   // decoded, oldest first
    std::vector<cv::Mat> spare_;  // storage handed back, for later reads
    bool ended_ = false;          // the source gave its last frame, or failed
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;          // last, so that it starts once the rest is in place
};

// Writes to `video` on its own thread, in the order given. While a FrameWriter
// lives, only it touches `video`.
class FrameWriter {
public:
    explicit FrameWriter(cv::VideoWriter& video, int depth = write_depth);
    ~FrameWriter();  // finishes, as finish() does, but swallows a failure
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues `frame` itself, not a copy: the writer holds its storage until it is
    // written, and the caller leaves those pixels alone meanwhile (the storage's
    // reference count tells when it is free again). Waits while `depth` frames are
    // queued or being written. Rethrows what an earlier write threw.
    void write(const cv::Mat& frame);

    // Returns once every queued frame is written and the thread has ended; nothing
    // may be written after it. Rethrows what a write threw.
    void finish();

private:
    void run();

    cv::VideoWriter& video_;
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<cv::Mat> queued_;
    bool writing_ = false;  // a frame taken from the queue is being written
    bool finishing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// A thread that does one job, the same each time, whenever it is asked to: one
// thread for the whole run rather than one started for every kept frame.
class SideWorker {
public:
    // `job` catches whatever it throws; its caller hears of a failure from it.
    SideWorker(const char* name, std::function<void()> job);
    ~SideWorker();  // waits for a job under way, then ends the thread
    SideWorker(const SideWorker&) = delete;
    SideWorker& operator=(const SideWorker&) = delete;

    // Starts the job on the worker's thread; the one begun before must be waited for.
    void begin();
    // Returns once the job begun last is over; at once when none is under way.
    void wait();

private:
    void run();

    const char* name_;
    std::function<void()> job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;  // a job begun and not yet over
    bool stopping_ = false;
    std::thread thread_;
};

// The run's loop sees its frames through this: read, composed, written and accepted
// in order, one frame in hand at a time. Behind it, the reader and the writer run on
// their threads; with the preview, accept() also starts the next pass on a side
// thread (the kept frame committed, the next frame read, composed and, if kept,
// scaled to the preview's size), whose results compose() and read() then hand out.
class FramePipeline {
public:
    // While the pipeline lives, only it touches `cap`, `video` and `compositor`.
    // Frames of `size` only: one of another size ends the source. `preview_size` is
    // the size the preview is handed a composite at; empty without the preview, and
    // then every step runs on the caller's thread.
    FramePipeline(cv::VideoCapture& cap, cv::VideoWriter& video, TrailCompositor& compositor, cv::Size size,
                  cv::Size preview_size);
    // Ends the side pass, then the writer (every queued frame written), then the reader.
    ~FramePipeline() = default;
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // The composite of `im`, the frame in hand; made already by the side pass when
    // one ran, which rethrows here what that pass threw.
    Composite compose(const cv::Mat& im);
    // That composite scaled to the preview's size, when the side pass scaled it; else empty.
    const cv::Mat& fitted() const { return fitted_ready_ ? fitted_ : no_image_; }

    // Queues a kept composite for the encoder; see FrameWriter::write.
    void write(const cv::Mat& im_sub);

    // Commits the kept frame `im` and its composite `im_sub` (TrailCompositor::accept)
    // and leaves in `im` storage for the next read. With the preview, on the side
    // thread, which goes on with the next pass: until wait(), `im` is empty and the
    // caller writes nothing that the compositor holds.
    void accept(cv::Mat& im, const cv::Mat& im_sub);
    // Returns once the side pass begun by accept() is over.
    void wait();

    // The next frame, into `im`, or what the side pass read. False at the end of the
    // source or where the frame size changes; rethrows what a failed read threw.
    bool read(cv::Mat& im);
    // The size of the last frame read, where it was not the run's; else empty.
    cv::Size changed_size() const { return changed_size_; }

    // Returns once every kept composite is in the video and the reader has stopped,
    // so that the capture and the writer are the caller's again; rethrows what a write threw.
    void finish();

private:
    bool read_sized(cv::Mat& im);
    void pass_ahead();  // the side thread's job

    TrailCompositor& compositor_;
    const cv::Size size_;
    const cv::Size preview_size_;
    cv::Size changed_size_;
    FrameReader reader_;
    FrameWriter writer_;

    // The side pass: its input, and what it leaves for compose() and read().
    bool side_pass_ = false;  // begun since the last compose()
    cv::Mat ahead_im_;        // the kept frame, then the next frame read
    cv::Mat kept_;            // the kept composite, until committed
    bool ahead_more_ = true;
    std::optional<Composite> ahead_;
    std::exception_ptr ahead_failure_;

    // Scaled composites: the one the preview shows, and the one the side pass makes.
    cv::Mat fitted_, fitted_ahead_;
    bool fitted_ready_ = false, fitted_ahead_ready_ = false;
    const cv::Mat no_image_;

    std::optional<SideWorker> side_;  // last, so that it ends first
};
