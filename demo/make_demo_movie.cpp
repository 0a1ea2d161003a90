// Makes the demo movie: a few objects moving along different paths over a
// textured, slightly noisy still background, so that their trails are plain to see.
//
//   make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS]

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

namespace {

constexpr int noise_frames = 8;     // noise patterns cycled through, so each frame is cheap
constexpr double noise_sigma = 3;   // camera-like grain, well below what counts as motion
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

// Signed grain around zero, applied as a saturating add of the positive and negative halves.
std::vector<std::pair<cv::Mat, cv::Mat>> make_noise(cv::Size size, cv::RNG& rng)
{
    std::vector<std::pair<cv::Mat, cv::Mat>> noise;
    for (int i = 0; i < noise_frames; ++i) {
        cv::Mat signed_noise(size, CV_16SC3);
        rng.fill(signed_noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(noise_sigma));
        cv::Mat up, down;
        cv::max(signed_noise, 0, up);
        cv::max(-signed_noise, 0, down);
        up.convertTo(up, CV_8U);
        down.convertTo(down, CV_8U);
        noise.emplace_back(up, down);
    }
    return noise;
}

// The moving objects at time t (seconds); sizes scale with the frame.
void draw_objects(cv::Mat& frame, double t)
{
    const double w = frame.cols, h = frame.rows, unit = h / 360.0;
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

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6) {
        std::cerr << "usage: make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS]\n";
        return 2;
    }
    const std::string out = argv[1];
    const cv::Size size = argc == 6 ? cv::Size(std::atoi(argv[2]), std::atoi(argv[3])) : cv::Size(640, 360);
    const double seconds = argc == 6 ? std::atof(argv[4]) : 10;
    const double fps = argc == 6 ? std::atof(argv[5]) : 30;
    if (size.width < 16 || size.height < 16 || seconds <= 0 || fps <= 0) {
        std::cerr << "make_demo_movie: size, length and rate must be positive\n";
        return 2;
    }

    cv::RNG rng(seed);
    const cv::Mat background = make_background(size, rng);
    const auto noise = make_noise(size, rng);

    cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
    if (!writer.isOpened()) {
        std::cerr << "make_demo_movie: cannot write " << out << "\n";
        return 1;
    }
    cv::Mat frame;
    const int frames = int(std::lround(seconds * fps));
    for (int i = 0; i < frames; ++i) {
        background.copyTo(frame);
        draw_objects(frame, i / fps);
        const auto& [up, down] = noise[i % noise_frames];
        cv::add(frame, up, frame);
        cv::subtract(frame, down, frame);
        writer.write(frame);
    }
    writer.release();
    std::cout << "wrote " << out << " (" << frames << " frames of " << size.width << "x" << size.height
              << " at " << fps << " fps)\n";
    return 0;
}
