#pragma once
// The trail video's writer: BGR composites in, MPEG-4 Part 2 (mp4v) in a QuickTime
// file or H.264 in an MP4 out, through FFmpeg's own libraries. The encoder's work is
// split in a way that follows the frame size alone (MPEG-4's slices) or not the machine
// at all (x264's frame threads, a fixed number), so that a movie gives the same
// bitstream on two cores, on fifteen and on Windows.

#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

struct AVFrame;

// The rate a video takes where the encoder can't express the movie's (0.001, 123.456789).
inline constexpr double video_fallback_rate = 30;

// A failure of the encoder or the file, in FFmpeg's own words ("No space left on device").
class VideoWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// FFmpeg's own diagnostics on stderr silenced, unless asked for as OpenCV's back end's
// are (OPENCV_FFMPEG_DEBUG, OPENCV_FFMPEG_LOGLEVEL): the writer calls it when opened.
void quiet_ffmpeg();

// One picture in the encoder's own form (YUV 4:2:0), owned by whoever holds it.
struct PictureFree {
    void operator()(AVFrame* picture) const;
};
using EncoderPicture = std::unique_ptr<AVFrame, PictureFree>;

// What the writer writes.
enum class TrailVideoKind {
    mpeg4_mov,  // MPEG-4 Part 2 (mp4v) in a QuickTime .mov, as OpenCV's writer made it
    h264_mp4,   // H.264 (libx264, 4:2:0) in an MP4 with its index first: plays in browsers as it loads
};

class TrailVideoWriter {
public:
    // Opens `path` for frames of `size` at `rate` frames a second, or at the fallback
    // rate where the encoder can't express that one; an odd width or height loses its
    // last column or row. `threads`: how many cores encode and convert, 0 to leave it
    // to the machine (every core converts, one encoder thread a slice, at most one a core;
    // H.264: how many convert, x264 keeps a fixed number of its own); the bitstream is
    // the same whatever it is. Throws VideoWriteError where the encoder or the file refuses.
    TrailVideoWriter(const std::string& path, double rate, cv::Size size, int threads = 0,
                     TrailVideoKind kind = TrailVideoKind::mpeg4_mov);
    ~TrailVideoWriter();  // closes the file as it stands where finish() was not reached
    TrailVideoWriter(const TrailVideoWriter&) = delete;
    TrailVideoWriter& operator=(const TrailVideoWriter&) = delete;

    TrailVideoKind kind() const;
    double rate() const;      // the rate the video took
    cv::Size size() const;    // the video's size: the frames' less an odd last column or row

    // A picture of the video's size and form, to fill with convert() and hand to encode().
    EncoderPicture new_picture() const;
    // Fills `picture` from the BGR frame of the size given at opening, split over the
    // threads; may run on one thread while encode() runs on another, one call at a time.
    void convert(const cv::Mat& bgr, AVFrame& picture) const;
    // Encodes `picture` as the video's next frame and writes what the encoder gives;
    // the picture is the caller's again on return, to be filled anew: the encoder may
    // keep its pixels, and it then has other storage. Throws VideoWriteError.
    void encode(AVFrame& picture);
    // Encodes what the encoder still holds, writes the index and closes the file; no
    // picture may follow. Throws VideoWriteError.
    void finish();
    int frames_written() const;  // pictures encoded so far

private:
    struct State;
    std::unique_ptr<State> state_;
};
