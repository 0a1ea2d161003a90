#include "trail_compositor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace {

constexpr int channels = 3;
constexpr int gray_rows = 8;  // rows of the background turned gray while they are in cache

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

TrailCompositor::TrailCompositor(bool wide_kernel)
    : compose_row_(kernels_baseline::compose_row), renew_row_(kernels_baseline::renew_row)
{
#if VORNEL_AVX2_KERNELS
    // Chosen once: every row of every frame then goes through the same kernel.
    if (wide_kernel && cv::checkHardwareSupport(CV_CPU_AVX2)) {
        compose_row_ = kernels_avx2::compose_row;
        renew_row_ = kernels_avx2::renew_row;
    }
#else
    (void)wide_kernel;
#endif
}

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
    sixteenth_rounded_down(sum_, im_ave_);
    cv::cvtColor(im_ave_, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
    pre_ = cv::Mat::zeros(im_ave_.size(), CV_8UC3);
    cleared_.create(im_ave_.size(), CV_8UC1);
    any_cleared_ = false;
    trail_.release();
}

Composite TrailCompositor::compose(const cv::Mat& im)
{
    CV_Assert(!pre_.empty() && im.type() == CV_8UC3 && im.size() == pre_.size());

    cv::cvtColor(im, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, gray_blur_, cv::Size(0, 0), blur_sigma);

    // Never the trail's storage: accept trades the two or copies.
    sub_.create(im.size(), CV_8UC3);

    std::atomic<std::uint64_t> green_sum{0};
    const bool any_cleared = any_cleared_;
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        std::uint64_t stripe_sum = 0;
        for (int y = rows.start; y < rows.end; ++y)
            stripe_sum += compose_row_(gray_blur_.ptr(y), ave_blur_.ptr(y), cleared_.ptr(y), any_cleared, im.ptr(y),
                              pre_.ptr(y), sub_.ptr(y), im.cols);
        green_sum += stripe_sum;
    });
    any_cleared_ = true;
    trail_.release();

    // As cv::mean forms it: the exact integer sum times the reciprocal of the count.
    const double activity = double(green_sum.load()) * (1.0 / double(im.total()));
    return {sub_, activity};
}

cv::Mat TrailCompositor::accept(const cv::Mat& im, const cv::Mat& im_sub)
{
    CV_Assert(im.type() == CV_8UC3 && im.size() == pre_.size() && im_sub.type() == CV_8UC3
              && im_sub.size() == pre_.size());

    // The trail becomes the composite; our own buffer is traded rather than copied.
    if (im_sub.data == sub_.data)
        std::swap(pre_, sub_);
    else
        pre_ = im_sub.clone();
    any_cleared_ = false;
    trail_.release();

    // The background comes from the history before `im` enters it; the sum lets the
    // oldest frame go and takes `im` in, all in one pass.
    const cv::Mat& oldest = history_.oldest();
    im_ave_.create(im.size(), CV_8UC3);
    gray_.create(im.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        // A few rows at a time, so that the gray conversion finds them still in cache.
        for (int top = rows.start; top < rows.end; top += gray_rows) {
            const int bottom = std::min(top + gray_rows, rows.end);
            for (int y = top; y < bottom; ++y)
                renew_row_(sum_.ptr<ushort>(y), im.ptr(y), oldest.ptr(y), im_ave_.ptr(y), im.cols * channels);
            cv::Mat gray_part = gray_.rowRange(top, bottom);
            cv::cvtColor(im_ave_.rowRange(top, bottom), gray_part, cv::COLOR_BGR2GRAY);
        }
    });
    cv::GaussianBlur(gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
    return history_.slide(im);
}

const cv::Mat& TrailCompositor::trail() const
{
    if (!any_cleared_)
        return pre_;
    if (trail_.empty()) {
        cv::Mat gone;
        cv::cvtColor(cleared_, gone, cv::COLOR_GRAY2BGR);
        cv::subtract(pre_, gone, trail_);  // saturating: a cleared pixel goes to black
    }
    return trail_;
}
