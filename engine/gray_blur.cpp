#include "gray_blur.hpp"

#include <algorithm>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// Reflected at the edge without repeating it (OpenCV's default border): -1 is 1.
int reflected(int i, int length)
{
    return cv::borderInterpolate(i, length, cv::BORDER_REFLECT_101);
}

}  // namespace

GrayBlur::GrayBlur(double sigma, BlurAcrossRow across, BlurDownRow down) : across_(across), down_(down)
{
    // One row blurred alone has a kernel one tap high, so a lone 255 comes out as
    // round(255 x tap / 256): the tap itself, for every tap below 128.
    constexpr int width = 4 * blur_reach + 1, middle = 2 * blur_reach;
    cv::Mat impulse = cv::Mat::zeros(1, width, CV_8UC1), spread;
    impulse.at<uchar>(middle) = 255;
    cv::GaussianBlur(impulse, spread, cv::Size(0, 0), sigma, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    for (int i = 0; i <= blur_reach; ++i)
        taps_[i] = spread.at<uchar>(middle + i);
    int total = taps_[0];
    bool symmetric = true;
    for (int i = 1; i <= blur_reach; ++i) {
        total += 2 * taps_[i];
        symmetric = symmetric && spread.at<uchar>(middle - i) == taps_[i];
    }
    // Beyond the reach nothing may spread, and every tap must be small enough for
    // the kernels' 16-bit sums.
    const bool within_reach = spread.at<uchar>(middle + blur_reach + 1) == 0;
    const bool small = *std::max_element(taps_.begin(), taps_.end()) < 128;
    if (!symmetric || !within_reach || !small || total != 256)
        return;

    // The taps must give OpenCV's own result, edges and corners included.
    cv::Mat test(45, 61, CV_8UC1), want, got(test.size(), CV_8UC1);
    cv::RNG(7).fill(test, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(test, want, cv::Size(0, 0), sigma);
    exact_ = true;
    blur(test, cv::Rect(0, 0, test.cols, test.rows), got);
    exact_ = cv::norm(want, got, cv::NORM_INF) == 0;
}

void GrayBlur::blur(const cv::Mat& src, cv::Rect part, cv::Mat& dst)
{
    CV_Assert(exact_ && src.type() == CV_8UC1 && dst.type() == CV_8UC1 && dst.size() == src.size()
              && (part & cv::Rect(0, 0, src.cols, src.rows)) == part);
    if (part.empty())
        return;
    // The first pass covers the rows the second reaches, reflected ones included.
    const int first = std::max(0, part.y - blur_reach);
    const int last = std::min(src.rows, part.y + part.height + blur_reach);
    high_.create(std::max(high_.rows, last - first), std::max(high_.cols, part.width), CV_8UC1);
    low_.create(high_.size(), CV_8UC1);
    const bool inside = part.x >= blur_reach && part.x + part.width + blur_reach <= src.cols;
    if (!inside)
        padded_.create(1, std::max(padded_.cols, part.width + 2 * blur_reach), CV_8UC1);
    for (int y = first; y < last; ++y) {
        const uchar* row = src.ptr(y);
        const uchar* neighbours = inside ? row + (part.x - blur_reach) : nullptr;
        if (!inside) {
            // The image's own pixels in one copy; only those beyond its edges one by one.
            uchar* p = padded_.ptr();  // p[0] stands for column `from`
            const int from = part.x - blur_reach, to = part.x + part.width + blur_reach;
            const int own_from = std::max(0, from), own_to = std::min(src.cols, to);
            std::copy(row + own_from, row + own_to, p + (own_from - from));
            for (int x = from; x < own_from; ++x)
                p[x - from] = row[reflected(x, src.cols)];
            for (int x = own_to; x < to; ++x)
                p[x - from] = row[reflected(x, src.cols)];
            neighbours = p;
        }
        across_(neighbours, part.width, taps_.data(), high_.ptr(y - first), low_.ptr(y - first));
    }

    const uchar* high_rows[2 * blur_reach + 1];
    const uchar* low_rows[2 * blur_reach + 1];
    for (int y = part.y; y < part.y + part.height; ++y) {
        for (int j = -blur_reach; j <= blur_reach; ++j) {
            const int at = reflected(y + j, src.rows) - first;
            high_rows[j + blur_reach] = high_.ptr(at);
            low_rows[j + blur_reach] = low_.ptr(at);
        }
        down_(high_rows, low_rows, part.width, taps_.data(), dst.ptr(y) + part.x);
    }
}
