#pragma once
// The scene of the demo movie and of the benchmark: a few objects moving along
// different paths over a textured, slightly grainy still background, so that their
// trails are plain to see. Frames are made in memory, any size and rate.

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

class DemoScene {
public:
    // Objects scale with the frame's height; `object_scale` makes them larger still,
    // as the benchmark's scenes need at 1080p and above for most frames to be kept.
    DemoScene(cv::Size size, double rate, double object_scale = 1);

    // Frame `i`, at i / rate seconds.
    cv::Mat frame(int i) const;

    cv::Size size() const { return size_; }

private:
    cv::Size size_;
    double rate_;
    double object_scale_;
    cv::Mat background_;
    std::vector<std::pair<cv::Mat, cv::Mat>> grain_;  // added and taken away, saturating
};
