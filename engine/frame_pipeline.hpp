#pragma once
// The run's stages beside its loop, as FFmpeg's own tools have them: the source is
// decoded on a thread of its own ahead of the loop, and the kept composites are
// encoded on another behind it. Frames cross between them through BoundedQueues,
// moved: whoever holds a frame owns its pixels, and nothing else refers to them.
//
//   ReadStage ──decoded──▶ the run's loop (compose, keep, convert) ──pictures──▶ EncodeStage
//        ▲                              │                                           │
//        └────────────spare frames──────┘ ◀──────────────free pictures──────────────┘

#include "bounded_queue.hpp"
#include "thread_name.hpp"
#include "trail_video_writer.hpp"

#include <exception>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

// Frames decoded ahead of the loop, each 6 MB at 1080p and 25 MB at 2160p: one keeps
// the decoder busy while the loop composes (two were no faster, 0.99 to 1.02).
inline constexpr int read_depth = 1;
// Pictures between the loop and the encoder: one being encoded, one being converted by
// the loop (a third waiting in between was no faster, for 3 MB at 1080p, 12 at 2160p).
inline constexpr int encode_depth = 2;

// Where the reader's frames come from: fills `frame`, whose storage it may reuse;
// false at the end. A movie's VideoCapture, or a folder's photos.
using FrameRead = std::function<bool(cv::Mat& frame)>;

// Decodes on the thread "vornel-read", frames of `size` only: one of another size
// ends the source. While a ReadStage lives, only it reads from its source.
class ReadStage {
public:
    ReadStage(FrameRead read, cv::Size size, int depth = read_depth);
    ReadStage(cv::VideoCapture& cap, cv::Size size, int depth = read_depth)
        : ReadStage([&cap](cv::Mat& frame) { return cap.read(frame); }, size, depth)
    {
    }
    ~ReadStage();  // stops
    ReadStage(const ReadStage&) = delete;
    ReadStage& operator=(const ReadStage&) = delete;

    // The next frame, the caller's from now on. False at the end of the source, or
    // where a frame of another size came (changed_size()); rethrows what a read threw.
    bool next(cv::Mat& frame);
    // Hands back a frame the caller is done with, to be decoded into again; the
    // caller keeps no other cv::Mat of it.
    void recycle(cv::Mat frame);
    // The size of the frame that ended the source, where it was not `size`; else empty.
    cv::Size changed_size() const { return changed_size_; }
    // Stops reading and returns once the thread has ended: the source is the caller's again.
    void stop();

private:
    void run();

    const FrameRead read_;
    const cv::Size size_;
    BoundedQueue<cv::Mat> decoded_;
    BoundedQueue<cv::Mat> spare_;
    // Set by the thread before it closes `decoded_`, read by next() once it is closed.
    std::exception_ptr failure_;
    cv::Size changed_size_;
    std::thread thread_;  // last, so that it starts once the rest is in place
};

// Encodes into `writer` on the thread "vornel-encode", in the order written; the
// conversion into the encoder's form happens on the caller's thread, split over cores.
class EncodeStage {
public:
    explicit EncodeStage(TrailVideoWriter& writer, int depth = encode_depth);
    // Stops: what is queued is still encoded, but the file is not finished.
    ~EncodeStage();
    EncodeStage(const EncodeStage&) = delete;
    EncodeStage& operator=(const EncodeStage&) = delete;

    // Converts `bgr` into a free picture, waiting for one, and queues it for the
    // encoder: `bgr` is the caller's again on return. Rethrows what an encode threw.
    void write(const cv::Mat& bgr);
    // Returns once every queued picture is encoded and the file finished; nothing may
    // be written after it. Rethrows what an encode or the finish threw.
    void finish();

private:
    void run();
    void rethrow_failure();

    TrailVideoWriter& writer_;
    BoundedQueue<EncoderPicture> queued_;
    BoundedQueue<EncoderPicture> free_;
    // Set by the thread before it closes the queues, read once they are closed.
    std::exception_ptr failure_;
    std::thread thread_;
};
