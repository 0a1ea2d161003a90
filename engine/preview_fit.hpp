#pragma once
// The preview's copy of each kept composite: the size it is shown at, within the room
// its caller gives, and the scaling that makes it.

#include <opencv2/core.hpp>

// The size a composite of `size` is shown at inside `room`, its aspect kept; never
// larger than the composite. A side of 0 in `room` sets no limit on that side.
cv::Size fitted_size(cv::Size size, cv::Size room);

// `im_sub` scaled to `drawn` into `fitted`, whose storage is reused when it has that size.
void fit_composite(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted);
