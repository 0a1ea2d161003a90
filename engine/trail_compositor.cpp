#include "trail_compositor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace {

constexpr int band_squares = 4;  // squares of motion search in one band of blurred rows
// Blurring parts costs more per pixel than one whole-image blur (their edges are
// blurred twice); past this share of the image's pixels, the whole image is cheaper.
constexpr double parts_worth_it = 0.7;
// Parts are blurred on this many lanes at a time, each with scratch rows of its own:
// enough for every core of a large machine (the results are the same however the work
// splits).
constexpr int blur_lanes = 16;

CompositorKernels kernels_for(bool wide_kernel)
{
#if VORNEL_AVX2_KERNELS
    // Chosen once: every row of every frame then goes through the same kernels.
    if (wide_kernel && cv::checkHardwareSupport(CV_CPU_AVX2))
        return {kernels_avx2::compose_row, kernels_avx2::renew_row, kernels_avx2::mark_motion_row,
                kernels_avx2::blur_across_row, kernels_avx2::blur_down_row};
#else
    (void)wide_kernel;
#endif
    return {kernels_baseline::compose_row, kernels_baseline::renew_row, kernels_baseline::mark_motion_row,
            kernels_baseline::blur_across_row, kernels_baseline::blur_down_row};
}

// Adds `frame` into the 16-bit running sum, or starts the sum with it, by bands of
// rows on every core: at 2160p one frame's sum on one thread costs more than its decode.
// Sixteen 8-bit values never reach 16 bits' limit, so nothing saturates.
void add_to_sum(const cv::Mat& frame, cv::Mat& sum, bool first)
{
    cv::parallel_for_(cv::Range(0, frame.rows), [&](const cv::Range& rows) {
        cv::Mat band = sum.rowRange(rows.start, rows.end);  // written in place: its size and type are set
        if (first)
            frame.rowRange(rows.start, rows.end).convertTo(band, CV_16U);
        else
            cv::add(band, frame.rowRange(rows.start, rows.end), band, cv::noArray(), CV_16U);
    });
}

}  // namespace

TrailCompositor::TrailCompositor(bool wide_kernel)
    : kernels_(kernels_for(wide_kernel))
{
    blurs_.reserve(blur_lanes);
    for (int i = 0; i < blur_lanes; ++i)
        blurs_.emplace_back(blur_sigma, kernels_.blur_across_row, kernels_.blur_down_row);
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
    for (const cv::Mat& frame : frames)
        add_start_frame(frame);
}

void TrailCompositor::add_start_frame(const cv::Mat& frame)
{
    CV_Assert(frame.type() == CV_8UC3);
    const bool first = start_frames_taken_ == 0 || started();
    if (first) {
        history_ = FrameHistory();
        sum_.create(frame.size(), CV_16UC3);
        start_frames_taken_ = 0;
    }
    CV_Assert(frame.size() == sum_.size());
    add_to_sum(frame, sum_, first);
    history_.slide(frame);  // sixteen slides fill the ring, the first frame the oldest
    if (++start_frames_taken_ < history_length)
        return;

    // The first background's gray: a renewal that takes in the very frame it lets go
    // leaves the sum as it is.
    ave_gray_.create(frame.size(), CV_8UC1);
    for (int y = 0; y < frame.rows; ++y)
        kernels_.renew_row(sum_.ptr<ushort>(y), frame.ptr(y), frame.ptr(y), ave_gray_.ptr(y), frame.cols);
    ave_blur_whole_ = false;
    blurred_whole_ = true;  // the blurred grays hold nothing known yet
    pre_ = cv::Mat::zeros(frame.size(), CV_8UC3);
    cleared_.create(frame.size(), CV_8UC1);
    any_cleared_ = false;
    trail_.release();
}

Composite TrailCompositor::compose(const cv::Mat& im)
{
    CV_Assert(!pre_.empty() && im.type() == CV_8UC3 && im.size() == pre_.size());

    cv::cvtColor(im, gray_, cv::COLOR_BGR2GRAY);
    blur_where_motion_may_be();

    // Never the trail's storage: accept trades the two, or copies.
    sub_.create(im.size(), CV_8UC3);

    std::atomic<std::uint64_t> green_sum{0};
    const bool any_cleared = any_cleared_;
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        std::uint64_t stripe_sum = 0;
        for (int y = rows.start; y < rows.end; ++y)
            stripe_sum += kernels_.compose_row(gray_blur_.ptr(y), ave_blur_.ptr(y), cleared_.ptr(y), any_cleared, im.ptr(y),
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
    // oldest frame go and takes `im` in, all in one pass that gives the background
    // in gray, the only form in which it is used.
    const cv::Mat& oldest = history_.oldest();
    ave_gray_.create(im.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            kernels_.renew_row(sum_.ptr<ushort>(y), im.ptr(y), oldest.ptr(y), ave_gray_.ptr(y), im.cols);
    });
    ave_blur_whole_ = false;  // blurred by the next compose, as far as it needs
    return history_.slide(im);
}

// The blur is a weighted mean of 19 x 19 gray values whose weights are whole numbers
// summing to 65536, rounded once. Where no gray value within the blur's reach differs
// from the background's by more than the threshold, the two sums differ by at most
// the threshold times 65536, and their rounded values by at most the threshold: no
// motion, whatever the blurs are. So only the parts near a larger difference are blurred.
void TrailCompositor::blur_where_motion_may_be()
{
    const int rows = gray_.rows, cols = gray_.cols;
    gray_blur_.create(gray_.size(), CV_8UC1);
    ave_blur_.create(gray_.size(), CV_8UC1);
    if (!blurs_.front().exact() || rows < 2 * band_squares * square || cols < 2 * square) {
        blur_whole();
        return;
    }

    // 1. Squares holding a difference above the threshold.
    const int down = (rows + square - 1) / square, across = (cols + square - 1) / square;
    marks_.create(down, across, CV_8UC1);
    marks_.setTo(0);
    //    Split by rows of squares, so that each row of marks has one writer.
    cv::parallel_for_(cv::Range(0, down), [&](const cv::Range& squares) {
        for (int y = squares.start * square; y < std::min(rows, squares.end * square); ++y)
            kernels_.mark_motion_row(gray_.ptr(y), ave_gray_.ptr(y), cols, marks_.ptr(y / square));
    });

    // 2. The blur reaches less than a square, so the squares beside those may see them too.
    static_assert(blur_reach < square);
    cv::dilate(marks_, near_, cv::Mat());

    // 3. In each band of rows, the runs of squares to blur; a gap of one square is
    //    blurred with its neighbours rather than paying for two more edges.
    parts_.clear();
    double area = 0;
    band_marks_.resize(std::size_t(across));
    for (int top = 0; top < down; top += band_squares) {
        const int bottom = std::min(down, top + band_squares);
        std::fill(band_marks_.begin(), band_marks_.end(), uchar(0));
        for (int r = top; r < bottom; ++r) {
            const uchar* near = near_.ptr(r);
            for (int c = 0; c < across; ++c)
                band_marks_[std::size_t(c)] |= near[c];
        }
        for (int c = 0; c < across;) {
            if (!band_marks_[std::size_t(c)]) {
                ++c;
                continue;
            }
            int end = c + 1;
            while (end < across && (band_marks_[std::size_t(end)]
                                    || (end + 1 < across && band_marks_[std::size_t(end + 1)])))
                ++end;
            const int x = c * square, y = top * square;
            const cv::Rect part(x, y, std::min(cols, end * square) - x, std::min(rows, bottom * square) - y);
            parts_.push_back(part);
            area += double(part.width + 2 * blur_reach) * double(part.height + 2 * blur_reach);
            c = end;
        }
    }

    // 4. Two blurs of the parts, unless the whole images cost less.
    const double whole_area = double(rows) * cols * (ave_blur_whole_ ? 1 : 2);
    if (2 * area > parts_worth_it * whole_area) {
        blur_whole();
        return;
    }
    // Zero where the last compose blurred, then blur this one's parts.
    if (blurred_whole_) {
        gray_blur_.setTo(0);
        ave_blur_.setTo(0);
    } else {
        for (const cv::Rect& part : blurred_parts_) {
            gray_blur_(part).setTo(0);
            ave_blur_(part).setTo(0);
        }
    }
    ave_blur_whole_ = false;
    blur_parts();
    std::swap(blurred_parts_, parts_);
    blurred_whole_ = false;
}

// The parts never overlap, and a blur writes only inside its part: the lanes share
// nothing but what they read. Each lane takes the next blur still to do, so that a
// lane held up by a large part, or by a core busy elsewhere, holds up no others.
void TrailCompositor::blur_parts()
{
    const int blurs = 2 * int(parts_.size());  // each part's gray, then its background's
    const int lanes = std::min(int(blurs_.size()), blurs);
    std::atomic<int> next{0};
    cv::parallel_for_(cv::Range(0, lanes), [&](const cv::Range& range) {
        for (int lane = range.start; lane < range.end; ++lane)
            for (int i = next++; i < blurs; i = next++) {
                const cv::Rect& part = parts_[std::size_t(i / 2)];
                if (i % 2 == 0)
                    blurs_[std::size_t(lane)].blur(gray_, part, gray_blur_);
                else
                    blurs_[std::size_t(lane)].blur(ave_gray_, part, ave_blur_);
            }
    });
}

void TrailCompositor::blur_whole()
{
    blurred_whole_ = true;
    cv::GaussianBlur(gray_, gray_blur_, cv::Size(0, 0), blur_sigma);
    if (!ave_blur_whole_)
        cv::GaussianBlur(ave_gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
    ave_blur_whole_ = true;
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

void TrailCompositor::release()
{
    history_ = FrameHistory();
    start_frames_taken_ = 0;
    for (cv::Mat* image : {&sum_, &ave_gray_, &ave_blur_, &pre_, &cleared_, &trail_, &gray_, &gray_blur_, &sub_})
        image->release();
}
