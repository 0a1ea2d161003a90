// Makes the benchmark's movie: the bench scene written with the run's own writer.
//
//   make_bench_movie OUT.mp4 WIDTH HEIGHT SECONDS FPS

#include "bench_scene.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <string>

// Draws the scene one frame at a time and hands each straight to the encoder, so no more than the
// current frame is held here. Exits with 2 for bad arguments and 1 if the output can't be opened.
int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: make_bench_movie OUT.mp4 WIDTH HEIGHT SECONDS FPS\n";
        return 2;
    }
    const cv::Size size(std::atoi(argv[2]), std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]), fps = std::atof(argv[5]);
    // atoi and atof give 0 for text that is not a number, so such arguments end here too.
    if (size.width < 16 || size.height < 16 || seconds <= 0 || fps <= 0) {
        std::cerr << "make_bench_movie: size, length and rate must be positive\n";
        return 2;
    }
    const BenchScene scene(size, fps);
    cv::VideoWriter writer(argv[1], cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
    if (!writer.isOpened()) {
        std::cerr << "make_bench_movie: cannot write " << argv[1] << "\n";
        return 1;
    }
    // Rounded, not cut: 2.5 s at 29.97 fps is 74.925, so 75 frames; a product under 0.5 gives
    // none.
    const int frames = int(std::lround(seconds * fps));
    for (int i = 0; i < frames; ++i)
        writer.write(scene.frame(i));
    std::cout << "wrote " << argv[1] << " (" << frames << " frames of " << size.width << "x" << size.height << " at "
              << fps << " fps)\n";
    return 0;
}
