#pragma once
// Decoding ahead and encoding behind, each on a thread of its own, so that a run
// composes one frame while the next is decoded and the last kept one is encoded.
// Frames come out, and go in, in order; the queues are small and bounded.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

// Names the calling thread (at most 15 characters), so that a profile or a benchmark
// can tell the run's threads apart.
void name_this_thread(const char* name);

// Frames decoded ahead, and frames waiting to be encoded. One each keeps both threads
// busy (decoding is quicker than composing, encoding slower), and each frame more
// would cost memory: 6 MB at 1080p.
inline constexpr int pipeline_depth = 1;

// Reads `cap` on its own thread. While a FrameReader lives, only it touches `cap`.
class FrameReader {
public:
    explicit FrameReader(cv::VideoCapture& cap, int depth = pipeline_depth);
    ~FrameReader();  // stops reading and joins; frames decoded ahead are dropped
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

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
    explicit FrameWriter(cv::VideoWriter& video, int depth = pipeline_depth);
    ~FrameWriter();  // finishes, as finish() does, but swallows a failure
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues `frame` itself, not a copy: the writer holds its storage until it is
    // written, and the caller leaves those pixels alone meanwhile (the storage's
    // reference count tells when it is free again). Waits while `depth` frames are
    // queued. Rethrows what an earlier write threw.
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
    bool finishing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};
