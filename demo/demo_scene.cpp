#include "demo_scene.hpp"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int grain_frames = 8;     // grain patterns cycled through, so each frame is cheap
constexpr double grain_sigma = 3;   // camera-like, well below what counts as motion
constexpr unsigned seed = 20261214;

// Soft blotches of colour and a faint grid: a still scene with texture, like a wall or a floor.
cv::Mat make_background(cv::Size size, cv::RNG& rng)
{
    cv::Mat coarse(std::max(2, size.height / 40), std::max(2, size.width / 40), CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar(40, 50, 40), cv::Scalar(110, 120, 100));
    cv::Mat background;
    cv::resize(coarse, background, size, 0, 0, cv::INTER_CUBIC);
    const int step = std::max(8, size.width / 24);
    for (int x = 0; x < size.width; x += step)
        cv::line(background, {x, 0}, {x, size.height}, cv::Scalar(90, 95, 90), 1);
    for (int y = 0; y < size.height; y += step)
        cv::line(background, {0, y}, {size.width, y}, cv::Scalar(90, 95, 90), 1);
    return background;
}

// Signed grain around zero, kept as its positive and negative halves.
std::vector<std::pair<cv::Mat, cv::Mat>> make_grain(cv::Size size, cv::RNG& rng)
{
    std::vector<std::pair<cv::Mat, cv::Mat>> grain;
    for (int i = 0; i < grain_frames; ++i) {
        cv::Mat signed_grain(size, CV_16SC3);
        rng.fill(signed_grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain_sigma));
        cv::Mat up, down;
        cv::max(signed_grain, 0, up);
        cv::max(-signed_grain, 0, down);
        up.convertTo(up, CV_8U);
        down.convertTo(down, CV_8U);
        grain.emplace_back(up, down);
    }
    return grain;
}

// The moving objects at time t (seconds), `unit` pixels to a unit of size.
void draw_objects(cv::Mat& frame, double t, double unit)
{
    const double w = frame.cols, h = frame.rows;
    const double pi = std::numbers::pi;

    // A red ball on a Lissajous path.
    cv::Point ball(int(w / 2 + w * 0.38 * std::sin(2 * pi * t / 7.0)), int(h / 2 + h * 0.36 * std::sin(2 * pi * t / 4.3)));
    cv::circle(frame, ball, int(18 * unit), cv::Scalar(40, 40, 230), cv::FILLED, cv::LINE_AA);

    // A yellow square that crosses the frame along a wave, turning as it goes.
    const double across = std::fmod(t / 5.0, 1.0);
    cv::Point2f centre(float(w * (0.05 + 0.9 * across)), float(h * (0.25 + 0.12 * std::sin(2 * pi * t / 1.6))));
    cv::RotatedRect square(centre, cv::Size2f(float(34 * unit), float(34 * unit)), float(90 * t));
    cv::Point2f corners[4];
    square.points(corners);
    std::vector<cv::Point> polygon(corners, corners + 4);
    cv::fillConvexPoly(frame, polygon, cv::Scalar(40, 220, 240), cv::LINE_AA);

    // A teal ellipse bouncing between the walls.
    const double bx = std::fabs(std::fmod(t * 0.23, 2.0) - 1.0), by = std::fabs(std::fmod(t * 0.31 + 0.4, 2.0) - 1.0);
    cv::Point ellipse_centre(int(w * (0.1 + 0.8 * bx)), int(h * (0.15 + 0.7 * by)));
    cv::ellipse(frame, ellipse_centre, cv::Size(int(26 * unit), int(14 * unit)), 30 * t, 0, 360,
                cv::Scalar(200, 180, 30), cv::FILLED, cv::LINE_AA);

    // A small white comet circling the lower right.
    cv::Point comet(int(w * 0.72 + h * 0.18 * std::cos(2 * pi * t / 3.0)), int(h * 0.68 + h * 0.18 * std::sin(2 * pi * t / 3.0)));
    cv::circle(frame, comet, int(7 * unit), cv::Scalar(250, 250, 250), cv::FILLED, cv::LINE_AA);
}

}  // namespace

DemoScene::DemoScene(cv::Size size, double rate, double object_scale)
    : size_(size), rate_(rate), object_scale_(object_scale)
{
    cv::RNG rng(seed);
    background_ = make_background(size, rng);
    grain_ = make_grain(size, rng);
}

cv::Mat DemoScene::frame(int i) const
{
    cv::Mat frame = background_.clone();
    draw_objects(frame, i / rate_, size_.height / 360.0 * object_scale_);
    const auto& [up, down] = grain_[i % grain_.size()];
    cv::add(frame, up, frame);
    cv::subtract(frame, down, frame);
    return frame;
}
