#include "preview_fit.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

cv::Size fitted_size(cv::Size size, cv::Size room)
{
    double scale = 1;
    if (room.width > 0)
        scale = std::min(scale, double(room.width) / size.width);
    if (room.height > 0)
        scale = std::min(scale, double(room.height) / size.height);
    return {std::max(1, int(size.width * scale)), std::max(1, int(size.height * scale))};
}

void fit_composite(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted)
{
    // Near full size, dropping a row or column in ten is not to be seen and costs least;
    // further down, neighbours are averaged so that fine trails don't shimmer.
    const bool near_full_size = drawn.width * 4 >= im_sub.cols * 3;
    cv::resize(im_sub, fitted, drawn, 0, 0, near_full_size ? cv::INTER_NEAREST : cv::INTER_LINEAR);
}
