// Makes the demo movie, or the benchmark's: the demo scene written with the run's
// own writer settings. Without sizes, the demo: 10 s of 640x360 at 30 fps.
//
//   make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS [OBJECT_SCALE]]

#include "demo_scene.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6 && argc != 7) {
        std::cerr << "usage: make_demo_movie OUT.mp4 [WIDTH HEIGHT SECONDS FPS [OBJECT_SCALE]]\n";
        return 2;
    }
    const std::string out = argv[1];
    const bool sized = argc >= 6;
    const cv::Size size = sized ? cv::Size(std::atoi(argv[2]), std::atoi(argv[3])) : cv::Size(640, 360);
    const double seconds = sized ? std::atof(argv[4]) : 10;
    const double fps = sized ? std::atof(argv[5]) : 30;
    const double object_scale = argc == 7 ? std::atof(argv[6]) : 1;
    if (size.width < 16 || size.height < 16 || seconds <= 0 || fps <= 0 || object_scale <= 0) {
        std::cerr << "make_demo_movie: size, length, rate and object scale must be positive\n";
        return 2;
    }

    const DemoScene scene(size, fps, object_scale);
    cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
    if (!writer.isOpened()) {
        std::cerr << "make_demo_movie: cannot write " << out << "\n";
        return 1;
    }
    const int frames = int(std::lround(seconds * fps));
    for (int i = 0; i < frames; ++i)
        writer.write(scene.frame(i));
    writer.release();
    std::cout << "wrote " << out << " (" << frames << " frames of " << size.width << "x" << size.height << " at "
              << fps << " fps)\n";
    return 0;
}
