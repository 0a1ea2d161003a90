#pragma once
// Frames like the demo movie's, made in memory: shapes moving over a textured,
// grainy still scene, large enough that most composites hold enough to be kept.
// The first second is still, so a run rejects frames too.

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

class BenchScene {
public:
    explicit BenchScene(cv::Size size, double rate = 30, unsigned seed = 20261214) : size_(size), rate_(rate)
    {
        cv::RNG rng(seed);
        cv::Mat coarse(std::max(2, size.height / 40), std::max(2, size.width / 40), CV_8UC3);
        rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar(40, 50, 40), cv::Scalar(110, 120, 100));
        cv::resize(coarse, scene_, size, 0, 0, cv::INTER_CUBIC);
        for (int i = 0; i < grain_patterns; ++i) {
            cv::Mat grain(size, CV_16SC3);
            rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain_sigma));
            grain_.push_back(grain);
        }
    }

    cv::Mat frame(int i) const
    {
        cv::Mat frame = scene_.clone();
        const double t = i / rate_, w = size_.width, h = size_.height, unit = h / 360.0;
        if (t >= still_seconds) {
            cv::circle(frame, {int(w * (0.5 + 0.38 * std::sin(t * 0.9))), int(h * (0.5 + 0.36 * std::sin(t * 1.46)))},
                       int(40 * unit), cv::Scalar(40, 200, 230), cv::FILLED, cv::LINE_AA);
            cv::ellipse(frame, {int(w * (0.1 + 0.8 * std::fabs(std::fmod(t * 0.23, 2.0) - 1.0))), int(h * 0.6)},
                        cv::Size(int(60 * unit), int(30 * unit)), 30 * t, 0, 360, cv::Scalar(200, 180, 30), cv::FILLED);
            cv::rectangle(frame, cv::Rect(int(w * (0.05 + 0.8 * std::fabs(std::fmod(t * 0.17 + 0.5, 2.0) - 1.0))),
                                          int(h * 0.15), int(30 * unit), int(90 * unit)),
                          cv::Scalar(230, 240, 240), cv::FILLED);
        }
        cv::Mat noisy;
        frame.convertTo(noisy, CV_16S);
        noisy += grain_[i % grain_.size()];
        noisy.convertTo(frame, CV_8U);
        return frame;
    }

private:
    static constexpr int grain_patterns = 8;  // cycled, so that a frame is cheap to make
    static constexpr double grain_sigma = 3;  // camera-like, well below what counts as motion
    static constexpr double still_seconds = 1;

    cv::Size size_;
    double rate_;
    cv::Mat scene_;
    std::vector<cv::Mat> grain_;
};
