#include "trail_compositor.hpp"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace {

// floor(sum / 16) of a 16-bit sum. convertTo rounds to nearest, so the shift by
// 7.5/16 turns that into rounding down; (s - 7.5) / 16 never lands on a half.
void sixteenth_rounded_down(const cv::Mat& sum, cv::Mat& out)
{
    sum.convertTo(out, CV_8U, 1.0 / history_length, -7.5 / history_length);
}

void sum_of(const Frames& frames, cv::Mat& sum)
{
    sum.create(frames[0].size(), CV_16UC3);
    sum.setTo(cv::Scalar::all(0));
    for (const cv::Mat& frame : frames) {
        CV_Assert(frame.type() == CV_8UC3 && frame.size() == frames[0].size());
        cv::add(sum, frame, sum, cv::noArray(), CV_16U);
    }
}

}  // namespace

cv::Mat im_average(const Frames& frames)
{
    cv::Mat sum, average;
    sum_of(frames, sum);
    sixteenth_rounded_down(sum, average);
    return average;
}

void FrameHistory::fill(const Frames& frames)
{
    slots_ = frames;
    oldest_ = 0;
}

cv::Mat FrameHistory::slide(const cv::Mat& im)
{
    cv::Mat left = std::move(slots_[oldest_]);
    slots_[oldest_] = im;
    oldest_ = (oldest_ + 1) % history_length;
    return left;
}

Frames FrameHistory::frames() const
{
    Frames ordered;
    for (int i = 0; i < history_length; ++i)
        ordered[i] = slots_[(oldest_ + i) % history_length];
    return ordered;
}

void TrailCompositor::start(const Frames& frames)
{
    history_.fill(frames);
    sum_of(frames, sum_);
    renew_background();
    pre_ = cv::Mat::zeros(im_ave_.size(), CV_8UC3);
}

void TrailCompositor::renew_background()
{
    sixteenth_rounded_down(sum_, im_ave_);
    cv::cvtColor(im_ave_, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
}

Composite TrailCompositor::compose(const cv::Mat& im)
{
    CV_Assert(!pre_.empty() && im.type() == CV_8UC3 && im.size() == pre_.size());

    // Blurred gray frame against the blurred gray background.
    cv::cvtColor(im, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, gray_, cv::Size(0, 0), blur_sigma);
    cv::absdiff(gray_, ave_blur_, diff_);

    // Motion mask: 255 where the difference exceeds the threshold, in all three channels.
    cv::threshold(diff_, mask_, motion_threshold, mask_value, cv::THRESH_BINARY);
    cv::cvtColor(mask_, mask3_, cv::COLOR_GRAY2BGR);

    // The trail loses what moves now; a saturating subtraction of the mask clears
    // exactly those pixels and keeps the rest, with no inverse mask to build.
    cv::subtract(pre_, mask3_, pre_);

    // Moving pixels of the frame over what is left of the trail.
    cv::bitwise_and(im, mask3_, moving_);
    cv::bitwise_or(moving_, pre_, sub_);

    return {sub_, cv::mean(sub_)[activity_channel]};
}

cv::Mat TrailCompositor::accept(const cv::Mat& im, const cv::Mat& im_sub)
{
    // The trail becomes the composite; when it is our own buffer, trade rather than copy.
    if (im_sub.data == sub_.data)
        std::swap(pre_, sub_);
    else
        im_sub.copyTo(pre_);

    // The background comes from the history before `im` enters it.
    renew_background();

    // Slide: `im` joins the sum and the history, the oldest frame leaves both.
    cv::add(sum_, im, sum_, cv::noArray(), CV_16U);
    cv::subtract(sum_, history_.oldest(), sum_, cv::noArray(), CV_16U);
    return history_.slide(im);
}
