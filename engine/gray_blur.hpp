#pragma once
// The compositor's blur, GaussianBlur of 8-bit gray images at sigma 3 to the bit, but
// over a part of the image: OpenCV's own call spends more on a small part than on its
// pixels. The blur is OpenCV's fixed-point one, whose taps it reads off OpenCV itself
// and checks against a whole-image blur; where they don't agree it is not `exact`.

#include "compositor_kernels.hpp"

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

class GrayBlur {
public:
    GrayBlur(double sigma, BlurAcrossRow across, BlurDownRow down);

    // The taps were found and give OpenCV's result; if not, use OpenCV's own.
    bool exact() const { return exact_; }

    // dst(part) = GaussianBlur(src)(part), with OpenCV's default border at the image's
    // edges. `dst` has src's size and type; nothing outside `part` is written.
    void blur(const cv::Mat& src, cv::Rect part, cv::Mat& dst);

private:
    std::array<std::uint16_t, blur_reach + 1> taps_{};
    bool exact_ = false;
    BlurAcrossRow across_;
    BlurDownRow down_;
    cv::Mat high_, low_;   // the first pass's rows, split into bytes
    cv::Mat padded_;       // a source row with its neighbours beyond the image's edges
};
