#pragma once
// The trail compositor: what moves against a background of recent frames is laid
// over a trail that keeps every pixel where something once moved.

#include "compositor_kernels.hpp"
#include "gray_blur.hpp"
#include "keep_rule.hpp"

#include <array>
#include <vector>
#include <opencv2/core.hpp>

using Frames = std::array<cv::Mat, history_length>;

// The sixteen frames of the background, im1 the oldest; kept as a ring so that
// a slide moves no pixels.
class FrameHistory {
public:
    const cv::Mat& oldest() const { return slots_[oldest_]; }
    // Puts `im` in as the newest frame; returns the oldest, which has left the history.
    cv::Mat slide(const cv::Mat& im);
    Frames frames() const;  // oldest first

private:
    Frames slots_;
    int oldest_ = 0;
};

struct Composite {
    cv::Mat im_sub;   // the compositor's own: as it is until the next compose() or accept()
    double activity;  // mean of the composite's green channel
};

class TrailCompositor {
public:
    // `wide_kernel` lets the compositor use the AVX2 build of its kernels, 32 pixels a
    // step, where the processor has AVX2; off, it takes the baseline build, which gives
    // the same results.
    explicit TrailCompositor(bool wide_kernel = true);

    // Takes the sixteen start frames in reading order; the trail starts black.
    void start(const Frames& frames);
    // The same, one frame at a time as they are read, each summed as it comes; the
    // sixteenth completes the start. `frame` enters the history as it is.
    void add_start_frame(const cv::Mat& frame);
    bool started() const { return start_frames_taken_ == history_length; }

    // Lays the moving pixels of `im` over the trail. The trail loses whatever moves
    // in `im`, whether or not the frame is accepted later.
    Composite compose(const cv::Mat& im);

    // Commits an accepted frame: the trail becomes `im_sub`, the background is renewed
    // from the history as it stands, then `im` enters the history. Returns the frame
    // that left the history; nothing here refers to its pixels any more.
    cv::Mat accept(const cv::Mat& im, const cv::Mat& im_sub);

    // The background's gray: the background itself is only ever needed in gray.
    const cv::Mat& background_gray() const { return ave_gray_; }
    const cv::Mat& trail() const;

    // Lets go of the history and every image the compositor holds; start() begins anew.
    void release();
    Frames history() const { return history_.frames(); }

private:
    // The blurred grays of the frame and the background, exact wherever a difference
    // above the threshold may be; elsewhere both are zero, for no blur can differ there.
    void blur_where_motion_may_be();
    void blur_parts();
    void blur_whole();

    CompositorKernels kernels_;  // before blurs_, which take two of them
    // One blur for each lane of the parts blurred at once: each keeps working rows of its own.
    std::vector<GrayBlur> blurs_;
    FrameHistory history_;
    int start_frames_taken_ = 0;
    cv::Mat sum_;       // running 16-bit sum of the history, so a renewal is one pass
    cv::Mat ave_gray_;  // the background's gray, which changes only on accept
    cv::Mat ave_blur_;  // and that blurred, as far as compose needs it
    bool ave_blur_whole_ = false;  // ave_blur_ is the whole background's, since its last change

    // The trail is `pre_` less the pixels in `cleared_`, what moved since the last
    // accept: the trail's pixels are never written, only replaced on accept.
    cv::Mat pre_;
    cv::Mat cleared_;
    bool any_cleared_ = false;
    mutable cv::Mat trail_;  // the trail made whole, for those who ask to see it

    // Working images, reused frame after frame.
    cv::Mat gray_, gray_blur_, sub_;
    cv::Mat marks_, near_;            // squares with a difference above the threshold, and their neighbours
    std::vector<cv::Rect> parts_;     // where the blurs are needed
    std::vector<cv::Rect> blurred_parts_;  // where the last compose blurred, unless
    bool blurred_whole_ = true;            // it blurred, or may have written, everywhere
    std::vector<uchar> band_marks_;   // squares across one band that need a blur
};
