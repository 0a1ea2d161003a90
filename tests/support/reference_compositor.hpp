#pragma once
// The compositor written step by step, one named operation at a time, each into
// fresh storage: slow and plain, the yardstick the engine's compositor must match.

#include "trail_compositor.hpp"  // Frames, Composite

#include <opencv2/core.hpp>

class ReferenceCompositor {
public:
    // im1 .. im16 in reading order; the trail starts black.
    void start(const Frames& frames);

    // Fresh storage every call: the composite never shares pixels with the trail.
    Composite compose(const cv::Mat& im);

    // Trail := composite, background := mean of the history as it stands, then
    // the history slides and `im` enters as the newest frame.
    void accept(const cv::Mat& im, const cv::Mat& im_sub);

    const cv::Mat& background() const { return im_ave_; }
    cv::Mat background_gray() const;
    const cv::Mat& trail() const { return pre_; }
    Frames history() const { return history_; }  // oldest first

private:
    Frames history_;  // history_[0] is im1, the oldest
    cv::Mat im_ave_;
    cv::Mat pre_;
};

// The background formed as a balanced tree of halvings in double precision,
// truncated to 8 bits: an independent check of the start background. Slow; small frames only.
cv::Mat reference_im_average(const Frames& frames);
