// Scrubbing the trail video along the chooser's chart: how long the user waits for the
// trail at a moment. Makes, once, trail videos of several minutes at 1080p and one at
// 2160p as a run writes them (mp4v in a .mov), then times the first request (open and
// a random frame), a click anywhere, a step forward and a step back. The machine may
// be busy with other work: each figure is a median and the worst of many.
//
//   vornel_bench_scrub DATA_DIR [--short]   # --short: 20 s videos, to try the benchmark out

#include "trail_frames.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Movie {
    const char* name;
    cv::Size size;
    int seconds;
};

constexpr double rate = 30;

// A trail as a run leaves one: shapes move over a dark scene and leave their colour
// behind; a counter in a corner changes every frame.
void write_trail_video(const std::string& path, cv::Size size, int frames)
{
    cv::VideoWriter video;
    video.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), rate, size, true);
    if (!video.isOpened())
        throw std::runtime_error("cannot write " + path);
    cv::Mat trail(size, CV_8UC3, cv::Scalar(18, 14, 12));
    cv::Mat frame;
    const int radius = size.height / 24;
    for (int i = 0; i < frames; ++i) {
        for (int shape = 0; shape < 3; ++shape) {
            const double t = i * 0.004 * (shape + 1) + shape * 2.1;
            const cv::Point centre(int((0.5 + 0.45 * std::sin(t * 3.1)) * size.width),
                                   int((0.5 + 0.42 * std::cos(t * 2.3 + shape)) * size.height));
            const cv::Scalar colour(60 + (i / 7 + shape * 80) % 190, 90 + (i / 5 + shape * 40) % 160,
                                    120 + (i / 11 + shape * 60) % 130);
            cv::circle(trail, centre, radius, colour, cv::FILLED, cv::LINE_AA);
        }
        // Now and then the scene empties, as where a run's trail starts over.
        if (i % 1500 == 1499)
            trail.setTo(cv::Scalar(18, 14, 12));
        trail.copyTo(frame);
        cv::putText(frame, std::to_string(i), {size.width / 40, size.height - size.height / 30},
                    cv::FONT_HERSHEY_SIMPLEX, size.height / 540.0, cv::Scalar::all(230), 2);
        video.write(frame);
    }
}

int frames_in(const std::string& path)
{
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    return cap.isOpened() ? int(cap.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
}

// The movie's trail video in `dir`, made once: a partial one is never taken for whole.
std::string trail_video(const std::string& dir, const Movie& movie, int frames)
{
    const std::string path = dir + "/scrub_" + movie.name + "_" + std::to_string(movie.seconds) + "s.mov";
    if (fs::exists(path) && frames_in(path) == frames)
        return path;
    fs::create_directories(dir);
    std::printf("making %s (%dx%d, %d frames)...\n", path.c_str(), movie.size.width, movie.size.height, frames);
    std::fflush(stdout);
    const std::string part = path + ".part.mov";
    write_trail_video(part, movie.size, frames);
    fs::rename(part, path);
    return path;
}

// Wall time, and the CPU time of the whole process: FFmpeg decodes on threads of its own.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    std::clock_t cpu = std::clock();
    double wall_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - wall).count(); }
    double cpu_ms() const { return double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC; }
};

struct Figures {
    std::vector<double> wall, cpu;  // ms
    long seeks = 0;
    void add(const Stopwatch& watch)
    {
        wall.push_back(watch.wall_ms());
        cpu.push_back(watch.cpu_ms());
    }
};

double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

void print(const char* what, const Figures& figures)
{
    const std::vector<double>& t = figures.wall;
    std::printf("  %-34s median %6.1f ms  mean %6.1f ms  worst %6.1f ms  | CPU median %6.1f ms"
                "  (%zu, %.2f seeks each)\n",
                what, median(t), std::accumulate(t.begin(), t.end(), 0.0) / double(t.size()),
                *std::max_element(t.begin(), t.end()), median(figures.cpu), t.size(),
                double(figures.seeks) / double(t.size()));
}

// Times `frames.frame(index)` and adds it to `figures`.
void time_frame(TrailFrames& frames, int index, Figures& figures)
{
    const int seeks = frames.work().seeks;
    const Stopwatch watch;
    frames.frame(index);
    figures.add(watch);
    figures.seeks += frames.work().seeks - seeks;
}

std::string load()
{
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
    return text;
}

void measure(const std::string& path, const Movie& movie, int count)
{
    std::printf("\n== scrubbing %s: %dx%d, %d frames (%d s at %g fps), %s ==\n", path.c_str(), movie.size.width,
                movie.size.height, count, movie.seconds, rate, load().c_str());
    const TrailVideoStamp stamp = TrailVideoStamp::take(path, count);
    std::mt19937 random(2024);
    const auto anywhere = [&] { return int(random() % unsigned(count)); };

    Figures first;
    for (int i = 0; i < 12; ++i) {
        const int index = anywhere();
        const Stopwatch watch;
        TrailFrames frames(stamp);
        frames.frame(index);
        first.add(watch);
        first.seeks += frames.work().seeks;
    }
    print("first request (open, any frame)", first);

    TrailFrames frames(stamp);
    Figures click;
    int last = anywhere();
    frames.frame(last);
    for (int i = 0; i < 40; ++i) {
        int index;
        do
            index = anywhere();
        while (std::abs(index - last) < 50);
        time_frame(frames, last = index, click);
    }
    print("a click anywhere", click);

    // A held key: one step after another. After a pause: the worker has prepared the
    // steps either way (TrailFrames::prepare_steps) before the key is pressed again.
    const auto never = [] { return false; };
    Figures held_forward, held_back, paused_forward, paused_back;
    for (int run = 0; run < 6; ++run) {
        int index = 40 + anywhere() % (count - 80);
        frames.frame(index);
        for (int step = 0; step < 12; ++step)
            time_frame(frames, ++index, held_forward);
        index = 40 + anywhere() % (count - 80);
        frames.frame(index);
        for (int step = 0; step < 24; ++step)
            time_frame(frames, --index, held_back);
        index = 40 + anywhere() % (count - 80);
        frames.frame(index);
        for (int step = 0; step < 6; ++step) {
            frames.prepare_steps(never);
            time_frame(frames, ++index, paused_forward);
        }
        index = 40 + anywhere() % (count - 80);
        frames.frame(index);
        for (int step = 0; step < 6; ++step) {
            frames.prepare_steps(never);
            time_frame(frames, --index, paused_back);
        }
    }
    print("a step forward, key held", held_forward);
    print("a step back, key held", held_back);
    print("a step forward after a pause", paused_forward);
    print("a step back after a pause", paused_back);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [--short]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool short_videos = argc > 2 && std::strcmp(argv[2], "--short") == 0;
    // At 1080p three minutes, at 2160p one: the chart's longest runs at each size.
    const Movie movies[] = {{"1080p", {1920, 1080}, short_videos ? 20 : 180},
                            {"2160p", {3840, 2160}, short_videos ? 20 : 60}};
    try {
        std::vector<std::string> paths;
        for (const Movie& movie : movies)
            paths.push_back(trail_video(dir, movie, int(movie.seconds * rate)));
        for (std::size_t i = 0; i < paths.size(); ++i)
            measure(paths[i], movies[i], int(movies[i].seconds * rate));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
