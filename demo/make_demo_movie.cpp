// Makes the demo movie, or the benchmark's: the demo scene written with the run's
// own writer settings. Without sizes, the demo: 10 s of 640x360 at 30 fps. NOISE, the
// standard deviation of Gaussian noise added to each frame, makes it more like camera
// footage; with none (the default) the movie is the plain scene.
//
//   make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS [OBJECT_SCALE [NOISE]]]

#include "demo_scene.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <string>

namespace {

constexpr std::uint64_t noise_seed = 20261214;

// Frame `i`'s own noise, from a seed of its own, so that a movie is the same every time it is made.
void add_noise(cv::Mat& frame, int i, double sigma)
{
    cv::Mat noise(frame.size(), CV_16SC3);
    cv::RNG rng(noise_seed + std::uint64_t(i));
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    cv::add(frame, noise, frame, cv::noArray(), CV_8U);  // saturating at 0 and 255
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && (argc < 6 || argc > 8)) {
        std::cerr << "usage: make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS [OBJECT_SCALE [NOISE]]]\n";
        return 2;
    }
    const std::string out = argv[1];
    const bool sized = argc >= 6;
    const cv::Size size = sized ? cv::Size(std::atoi(argv[2]), std::atoi(argv[3])) : cv::Size(640, 360);
    const double seconds = sized ? std::atof(argv[4]) : 10;
    const double fps = sized ? std::atof(argv[5]) : 30;
    const double object_scale = argc >= 7 ? std::atof(argv[6]) : 1;
    const double noise = argc == 8 ? std::atof(argv[7]) : 0;
    if (size.width < 16 || size.height < 16 || seconds <= 0 || fps <= 0 || object_scale <= 0) {
        std::cerr << "make_demo_movie: size, length, rate and object scale must be positive\n";
        return 2;
    }
    if (!(noise >= 0)) {
        std::cerr << "make_demo_movie: noise must be zero or more\n";
        return 2;
    }

    const DemoScene scene(size, fps, object_scale);
    cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
    if (!writer.isOpened()) {
        std::cerr << "make_demo_movie: cannot write " << out << "\n";
        return 1;
    }
    const int frames = int(std::lround(seconds * fps));
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = scene.frame(i);
        if (noise > 0)
            add_noise(frame, i, noise);
        writer.write(frame);
    }
    writer.release();
    std::cout << "wrote " << out << " (" << frames << " frames of " << size.width << "x" << size.height << " at "
              << fps << " fps";
    if (noise > 0)
        std::cout << ", noise " << noise;
    std::cout << ")\n";
    return 0;
}
