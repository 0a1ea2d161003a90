#pragma once
// Frames like the demo movie's, made in memory: shapes moving over a textured,
// grainy still scene, so that most composites hold enough to be kept.

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

inline std::vector<cv::Mat> bench_scene(cv::Size size, int count, unsigned seed = 20261214)
{
    constexpr double grain_sigma = 3;
    cv::RNG rng(seed);
    cv::Mat coarse(std::max(2, size.height / 40), std::max(2, size.width / 40), CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar(40, 50, 40), cv::Scalar(110, 120, 100));
    cv::Mat scene;
    cv::resize(coarse, scene, size, 0, 0, cv::INTER_CUBIC);

    std::vector<cv::Mat> frames;
    const double unit = size.height / 360.0;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = scene.clone();
        const double t = i / 30.0;
        cv::circle(frame, {int(size.width * (0.5 + 0.38 * std::sin(t * 0.9))), int(size.height * (0.5 + 0.36 * std::sin(t * 1.46)))},
                   int(18 * unit), cv::Scalar(40, 40, 230), cv::FILLED, cv::LINE_AA);
        cv::ellipse(frame, {int(size.width * (0.1 + 0.8 * std::fabs(std::fmod(t * 0.23, 2.0) - 1.0))), int(size.height * 0.6)},
                    cv::Size(int(26 * unit), int(14 * unit)), 30 * t, 0, 360, cv::Scalar(200, 180, 30), cv::FILLED);
        cv::Mat grain(size, CV_16SC3);
        rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain_sigma));
        frame.convertTo(frame, CV_16S);
        cv::add(frame, grain, frame);
        frame.convertTo(frame, CV_8U);
        frames.push_back(frame);
    }
    return frames;
}
