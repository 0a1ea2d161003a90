/*
 * Keeps a trail of moving parts and adds each new frame's motion to it. start fills the history,
 * background and black trail, and has to come first because compose checks sizes against the
 * trail. compose cuts out what differs from the background and joins it to the trail; accept makes
 * a composite the new trail and renews the background. compose already changes the trail, even if
 * accept never follows.
 */
#include "reference_compositor.hpp"

#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// floor(sum / 16) by a plain 16-bit sum and an integer shift; fast enough for
// long runs of 640x360 frames, unlike the double tree below.
cv::Mat shifted_sum(const Frames& frames)
{
    // Sixteen frames at 255 add up to 4080, well within 16 bits, and 4080 >> 4 is 255 again. A sum
    // of 1639 gives 102, the remainder dropped.
    cv::Mat sum = cv::Mat::zeros(frames[0].size(), CV_16UC3);
    for (const cv::Mat& frame : frames) {
        CV_Assert(frame.type() == CV_8UC3 && frame.size() == frames[0].size());
        cv::Mat widened;
        frame.convertTo(widened, CV_16U);
        sum += widened;
    }
    cv::Mat average(sum.size(), CV_8UC3);
    for (int y = 0; y < sum.rows; ++y) {
        const auto* in = sum.ptr<unsigned short>(y);
        auto* out = average.ptr<unsigned char>(y);
        for (int x = 0; x < sum.cols * 3; ++x)
            out[x] = static_cast<unsigned char>(in[x] >> 4);
    }
    return average;
}

}  // namespace

cv::Mat reference_im_average(const Frames& frames)
{
    for (const cv::Mat& frame : frames)
        CV_Assert(frame.type() == CV_8UC3 && frame.size() == frames[0].size());
    cv::Mat average(frames[0].size(), CV_8UC3);
    std::vector<double> level(frames.size());
    for (int y = 0; y < average.rows; ++y) {
        for (int x = 0; x < average.cols * 3; ++x) {
            // Each round halves the list in place, which works because slot i is written only
            // after slots 2i and 2i + 1 are read. Levels 10, 20, 30, 41 become 15, 35.5, then
            // 25.25, stored as 25. The frame count must be a power of two, or an odd last level
            // would be dropped.
            for (std::size_t i = 0; i < frames.size(); ++i)
                level[i] = frames[i].ptr<unsigned char>(y)[x];
            // Pairs (1,2), (3,4), ...: each operand halved before the two are added.
            for (std::size_t width = level.size(); width > 1; width /= 2)
                for (std::size_t i = 0; i < width / 2; ++i)
                    level[i] = level[2 * i] * 0.5 + level[2 * i + 1] * 0.5;
            average.ptr<unsigned char>(y)[x] = static_cast<unsigned char>(level[0]);  // truncates
        }
    }
    return average;
}

void ReferenceCompositor::start(const Frames& frames)
{
    // Own copies, so a caller that reuses its buffers cannot change the history.
    for (std::size_t i = 0; i < frames.size(); ++i)
        history_[i] = frames[i].clone();
    im_ave_ = shifted_sum(history_);
    pre_ = cv::Mat::zeros(im_ave_.size(), CV_8UC3);
}

Composite ReferenceCompositor::compose(const cv::Mat& im)
{
    CV_Assert(im.type() == CV_8UC3 && im.size() == pre_.size());

    cv::Mat im_ave_gray, gray;
    cv::cvtColor(im_ave_, im_ave_gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(im, gray, cv::COLOR_BGR2GRAY);

    cv::Mat im_ave_gray_blur, gray_blur;
    // A zero size lets OpenCV derive the kernel from the sigma of 3. Both images get the same
    // blur, so that lone noisy pixels count for less in the difference.
    cv::GaussianBlur(im_ave_gray, im_ave_gray_blur, cv::Size(0, 0), 3);
    cv::GaussianBlur(gray, gray_blur, cv::Size(0, 0), 3);

    cv::Mat im_sub_gray;
    cv::absdiff(gray_blur, im_ave_gray_blur, im_sub_gray);

    cv::Mat im_motion;
    // Strictly greater: a difference of 16 stays 0 and 17 becomes 255, whose set bits let
    // bitwise_and pass a pixel unchanged.
    cv::threshold(im_sub_gray, im_motion, 16, 255, cv::THRESH_BINARY);
    cv::Mat im_sub_gray_nega;
    cv::threshold(im_motion, im_sub_gray_nega, 16, 255, cv::THRESH_BINARY_INV);

    cv::Mat im_mask, im_mask_nega;
    cv::cvtColor(im_motion, im_mask, cv::COLOR_GRAY2BGR);
    cv::cvtColor(im_sub_gray_nega, im_mask_nega, cv::COLOR_GRAY2BGR);

    cv::Mat moving;
    cv::bitwise_and(im, im_mask, moving);

    // The trail loses what moves now, accepted later or not.
    cv::Mat pre;
    cv::bitwise_and(pre_, im_mask_nega, pre);
    pre_ = pre;

    cv::Mat im_sub;
    // The two masks are complementary, so at each pixel one side is black and the OR simply picks
    // the other.
    cv::bitwise_or(moving, pre_, im_sub);
    // Index 1 is the green channel, averaged over the whole composite, trail included.
    return {im_sub, cv::mean(im_sub)[1]};
}

void ReferenceCompositor::accept(const cv::Mat& im, const cv::Mat& im_sub)
{
    pre_ = im_sub.clone();
    // Averaged before the slide, so `im` first counts in the background at the next accept.
    im_ave_ = shifted_sum(history_);
    for (std::size_t i = 0; i + 1 < history_.size(); ++i)
        history_[i] = history_[i + 1];
    history_.back() = im.clone();
}

cv::Mat ReferenceCompositor::background_gray() const
{
    cv::Mat gray;
    cv::cvtColor(im_ave_, gray, cv::COLOR_BGR2GRAY);
    return gray;
}
