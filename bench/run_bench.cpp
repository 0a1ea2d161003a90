// Whole runs on one movie, each in a child process of its own so that its CPU time
// and peak memory are its alone: (a) reading every frame, (b) reading and writing
// every frame as the run's writer does, the floor, and (c) the trail run itself.
// Two loops of the run's own steps without a display set the pipeline against
// the plain loop: (p) one frame after another, (q) decoding ahead and encoding behind.
//
//   vornel_bench_run MOVIE VORNEL_PROGRAM OUT_DIR [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "frame_pipeline.hpp"
#include "trail_compositor.hpp"
#include "trail_run.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Measure {
    double wall_s = 0;
    double cpu_s = 0;
    double max_rss_mb = 0;
    int status = 0;
};

// Runs argv as a child with stdout sent to `out_path`; times it from fork to reaping.
Measure run_child(const std::vector<std::string>& argv, const std::string& out_path, bool without_display)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        if (without_display) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        }
        execv(args[0], args.data());
        _exit(127);
    }
    Measure m;
    rusage usage{};
    wait4(pid, &m.status, 0, &usage);
    m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    m.cpu_s = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.max_rss_mb = usage.ru_maxrss / 1024.0;
    return m;
}

// (a): decode every frame and drop it.
int read_all(const std::string& movie)
{
    cv::VideoCapture cap(movie, cv::CAP_FFMPEG);
    int frames = 0;
    for (cv::Mat frame; cap.read(frame); frame = cv::Mat())  // fresh storage per read, as the run has
        ++frames;
    std::cout << frames << " frames read\n";
    return frames > 0 ? 0 : 1;
}

// (b): decode every frame and encode it again with the run's writer settings.
int read_write_all(const std::string& movie, const std::string& out)
{
    cv::VideoCapture cap(movie, cv::CAP_FFMPEG);
    const double rate = cap.get(cv::CAP_PROP_FPS);
    cv::VideoWriter video;
    int frames = 0;
    for (cv::Mat frame; cap.read(frame); frame = cv::Mat()) {
        if (!video.isOpened())
            video.open(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), rate, frame.size(), true);
        video.write(frame);
        ++frames;
    }
    std::cout << frames << " frames read and written\n";
    return frames > 0 ? 0 : 1;
}

// (p) and (q): the run's loop without a display, writing `out`; the still image is left out
// of both, as it costs the same in each.
int trail_loop(const std::string& movie, const std::string& out, bool pipelined)
{
    cv::VideoCapture cap(movie, cv::CAP_FFMPEG);
    const double rate = cap.get(cv::CAP_PROP_FPS);
    cv::Mat probe;
    if (!cap.read(probe))
        return 1;
    Frames start;
    for (cv::Mat& frame : start)
        if (!cap.read(frame))
            return 1;
    cv::Mat im;
    if (!cap.read(im))
        return 1;
    TrailCompositor compositor;
    compositor.start(start);
    cv::VideoWriter video(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), rate, im.size(), true);

    std::optional<FrameReader> reader;
    std::optional<FrameWriter> writer;
    if (pipelined) {
        reader.emplace(cap);
        writer.emplace(video);
    }
    cv::Mat im_sub;
    int count = 0;
    do {
        ++count;
        const Composite composite = compositor.compose(im);
        im_sub = composite.im_sub;
        if (composite.activity < thresh)
            continue;
        std::cout << progress_line(count, rate, composite.activity) << std::flush;
        if (writer)
            writer->write(im_sub);
        else
            video.write(im_sub);
        im = compositor.accept(im, im_sub);
    } while (reader ? reader->read(im) : cap.read(im));
    if (writer)
        writer->finish();
    return 0;
}

std::size_t count_lines(const std::string& path)
{
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row {
    std::string name;
    std::vector<Measure> runs;
    double wall() const { std::vector<double> v; for (auto& r : runs) v.push_back(r.wall_s); return median(v); }
    double cpu() const { std::vector<double> v; for (auto& r : runs) v.push_back(r.cpu_s); return median(v); }
    double least_wall() const { double m = 1e300; for (auto& r : runs) m = std::min(m, r.wall_s); return m; }
    double least_cpu() const { double m = 1e300; for (auto& r : runs) m = std::min(m, r.cpu_s); return m; }
    double rss() const { double m = 0; for (auto& r : runs) m = std::max(m, r.max_rss_mb); return m; }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--read")
        return read_all(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "--read-write")
        return read_write_all(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--plain-loop")
        return trail_loop(argv[2], argv[3], false);
    if (argc >= 4 && std::string(argv[1]) == "--pipelined-loop")
        return trail_loop(argv[2], argv[3], true);
    if (argc < 4) {
        std::cerr << "usage: vornel_bench_run MOVIE VORNEL_PROGRAM OUT_DIR [REPEATS]\n";
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path out_dir = std::filesystem::absolute(argv[3]);
    std::filesystem::create_directories(out_dir);
    // The run writes beside its movie; a link in OUT_DIR keeps its outputs there.
    const std::filesystem::path movie = out_dir / "movie.mp4";
    std::filesystem::remove(movie);
    std::filesystem::create_symlink(std::filesystem::absolute(argv[1]), movie);
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

    std::vector<Row> rows = {{"(a) read", {}},        {"(b) read+write", {}},  {"(c) trail run", {}},
                             {"(p) plain loop", {}}, {"(q) pipelined", {}}};
    const std::string log = (out_dir / "stdout.txt").string();
    std::size_t kept = 0;
    for (int r = 0; r < repeats; ++r) {  // interleaved, so that a busy spell hits all three alike
        rows[0].runs.push_back(run_child({self, "--read", movie.string()}, log, true));
        rows[1].runs.push_back(run_child({self, "--read-write", movie.string(), (out_dir / "floor.mov").string()}, log, true));
        rows[2].runs.push_back(run_child({argv[2], movie.string()}, log, true));
        kept = count_lines(log);
        rows[3].runs.push_back(run_child({self, "--plain-loop", movie.string(), (out_dir / "plain.mov").string()}, log, true));
        rows[4].runs.push_back(run_child({self, "--pipelined-loop", movie.string(), (out_dir / "pipelined.mov").string()}, log, true));
    }

    std::printf("%-16s %10s %10s %10s %10s %12s   (of %d runs each; peak RSS the largest)\n", "", "wall med", "wall min",
                "cpu med", "cpu min", "peak RSS MB", repeats);
    for (const Row& row : rows) {
        bool ok = true;
        for (const Measure& m : row.runs)
            ok = ok && WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
        std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %12.1f%s\n", row.name.c_str(), row.wall(), row.least_wall(), row.cpu(),
                    row.least_cpu(), row.rss(), ok ? "" : "  FAILED");
    }
    std::printf("trail run kept %zu frames\n", kept);
    std::printf("c/b wall %.3f median, %.3f min (target <= 1.25); cpu %.3f median, %.3f min; peak memory c/b %.3f "
                "(target <= 1.5)\n",
                rows[2].wall() / rows[1].wall(), rows[2].least_wall() / rows[1].least_wall(), rows[2].cpu() / rows[1].cpu(),
                rows[2].least_cpu() / rows[1].least_cpu(), rows[2].rss() / rows[1].rss());
    std::printf("loops against b, wall min: plain %.3f, pipelined %.3f; pipelined/plain wall %.3f min, cpu %.3f min, "
                "memory %.3f\n",
                rows[3].least_wall() / rows[1].least_wall(), rows[4].least_wall() / rows[1].least_wall(),
                rows[4].least_wall() / rows[3].least_wall(), rows[4].least_cpu() / rows[3].least_cpu(),
                rows[4].rss() / rows[3].rss());
    return 0;
}
