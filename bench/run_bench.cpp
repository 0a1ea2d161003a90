// Whole runs on one movie, each in a child process of its own so that its CPU time
// and peak memory are its alone: (a) reading every frame, (b) reading and writing
// every frame as the run's writer does, the floor, and (c) the trail run itself.
// The threads of each trail run are sampled from /proc while it runs, so that its
// CPU time can be told by thread: the run's own, the reader's, the writer's, the rest.
//
//   vornel_bench_run MOVIE VORNEL_PROGRAM OUT_DIR [REPEATS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int history_frames = 16;  // frames the trail run keeps for its background
constexpr double memory_margin = 0.25;  // of the floor's peak, for the run's working images
constexpr auto sample_every = std::chrono::milliseconds(20);

struct ThreadTime {
    std::string name;
    double cpu_s = 0;
};

struct Measure {
    double wall_s = 0;
    double cpu_s = 0;
    double max_rss_mb = 0;
    int status = 0;
    pid_t pid = 0;
    std::map<int, ThreadTime> threads;  // by thread id; each as last seen before the run ended
};

// utime + stime and the name of each thread of `pid`, into `threads`.
void sample_threads(pid_t pid, std::map<int, ThreadTime>& threads)
{
    static const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // pid (comm) state ...: the name may hold blanks and parentheses; the last ')' ends it.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() < 13)
            continue;
        // Fields 14 and 15 of the line, utime and stime, are 12 and 13 after the state.
        const double cpu = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
        ThreadTime& t = threads[std::stoi(line.substr(0, open))];
        t.name = line.substr(open + 1, close - open - 1);
        t.cpu_s = std::max(t.cpu_s, cpu);
    }
}

// Runs argv as a child with stdout sent to `out_path` and stderr beside it, without a
// display; times it from fork to reaping, and samples its threads meanwhile.
Measure run_child(const std::vector<std::string>& argv, const std::string& out_path, bool by_thread = false)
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
        const int err = open((out_path + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
            close(err);
        }
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execv(args[0], args.data());
        _exit(127);
    }
    Measure m;
    m.pid = pid;
    std::atomic<bool> ended{false};
    std::thread sampler;
    if (by_thread)
        sampler = std::thread([&] {
            while (!ended) {
                sample_threads(pid, m.threads);
                std::this_thread::sleep_for(sample_every);
            }
        });
    rusage usage{};
    // Waits for the child's end without reaping it, so that its threads can be read a last time.
    siginfo_t info{};
    waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
    ended = true;
    if (sampler.joinable()) {
        sampler.join();
        sample_threads(pid, m.threads);
    }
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

std::size_t count_lines(const std::string& path)
{
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

struct Row {
    std::string name;
    std::vector<Measure> runs;

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    template <typename F>
    std::vector<double> each(F f) const
    {
        std::vector<double> v;
        for (const Measure& r : runs)
            v.push_back(f(r));
        return v;
    }
    double wall() const { return median(each([](const Measure& r) { return r.wall_s; })); }
    double cpu() const { return median(each([](const Measure& r) { return r.cpu_s; })); }
    double least_wall() const { auto v = each([](const Measure& r) { return r.wall_s; }); return *std::min_element(v.begin(), v.end()); }
    double least_cpu() const { auto v = each([](const Measure& r) { return r.cpu_s; }); return *std::min_element(v.begin(), v.end()); }
    double rss() const { auto v = each([](const Measure& r) { return r.max_rss_mb; }); return *std::max_element(v.begin(), v.end()); }
    // The run whose wall time is the median.
    const Measure& median_run() const
    {
        std::vector<std::size_t> order(runs.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].wall_s < runs[b].wall_s; });
        return runs[order[order.size() / 2]];
    }
};

void print_threads(const Measure& run)
{
    const int main_tid = run.pid;  // the main thread's id is the process's
    double main_s = 0, read_s = 0, write_s = 0, other_s = 0;
    int others = 0;
    for (const auto& [tid, t] : run.threads) {
        if (tid == main_tid)
            main_s += t.cpu_s;
        else if (t.name == "vornel-read")
            read_s += t.cpu_s;
        else if (t.name == "vornel-write")
            write_s += t.cpu_s;
        else {
            other_s += t.cpu_s;
            ++others;
        }
    }
    const double total = main_s + read_s + write_s + other_s;
    std::printf("CPU s by thread, (c) median run: main (compose, accept) %.2f, vornel-read (decode) %.2f, "
                "vornel-write (encode) %.2f, %d others (OpenCV workers, codec threads) %.2f; sum %.2f of %.2f\n",
                main_s, read_s, write_s, others, other_s, total, run.cpu_s);
    for (const auto& [tid, t] : run.threads)
        if (tid != main_tid && t.name != "vornel-read" && t.name != "vornel-write")
            std::printf("    thread %d %-16s %.2f\n", tid, t.name.c_str(), t.cpu_s);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--read")
        return read_all(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "--read-write")
        return read_write_all(argv[2], argv[3]);
    if (argc < 4) {
        std::cerr << "usage: vornel_bench_run MOVIE VORNEL_PROGRAM OUT_DIR [REPEATS]\n";
        return 2;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path out_dir = fs::absolute(argv[3]);
    fs::create_directories(out_dir);
    // The run writes beside its movie; a link in OUT_DIR keeps its outputs there.
    const fs::path movie = out_dir / "movie.mp4";
    fs::remove(movie);
    fs::create_symlink(fs::absolute(argv[1]), movie);
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    cv::Size size;
    {
        cv::VideoCapture cap(movie.string(), cv::CAP_FFMPEG);
        size = cv::Size(int(cap.get(cv::CAP_PROP_FRAME_WIDTH)), int(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
    }

    std::vector<Row> rows = {{"(a) read", {}}, {"(b) read+write", {}}, {"(c) vornel", {}}};
    const std::string log = (out_dir / "stdout.txt").string();
    std::size_t kept = 0;
    for (int r = 0; r < repeats; ++r) {  // interleaved, so that a busy spell hits all three alike
        rows[0].runs.push_back(run_child({self, "--read", movie.string()}, log));
        rows[1].runs.push_back(run_child({self, "--read-write", movie.string(), (out_dir / "floor.mov").string()}, log));
        rows[2].runs.push_back(run_child({argv[2], movie.string()}, log, true));
        kept = count_lines(log);
    }

    std::printf("%dx%d, %d runs each: wall and CPU time the median and the least, peak RSS the largest\n", size.width,
                size.height, repeats);
    std::printf("%-16s %10s %10s %10s %10s %12s\n", "", "wall med", "wall min", "cpu med", "cpu min", "peak RSS MB");
    for (const Row& row : rows) {
        bool ok = true;
        for (const Measure& m : row.runs)
            ok = ok && WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
        std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %12.1f%s\n", row.name.c_str(), row.wall(), row.least_wall(),
                    row.cpu(), row.least_cpu(), row.rss(), ok ? "" : "  FAILED");
    }
    std::printf("vornel kept %zu frames\n", kept);
    const Row &b = rows[1], &c = rows[2];
    std::printf("c/b wall %.3f median, %.3f min (target <= 1.0); cpu %.3f median, %.3f min\n", c.wall() / b.wall(),
                c.least_wall() / b.least_wall(), c.cpu() / b.cpu(), c.least_cpu() / b.least_cpu());
    const double history_mb = double(history_frames) * size.width * size.height * 3 / (1024.0 * 1024.0);
    const double budget_mb = b.rss() + history_mb + memory_margin * b.rss();
    std::printf("memory: c %.1f MB against b %.1f + history %.1f + 25%% of b %.1f = %.1f MB: %s by %.1f MB\n", c.rss(),
                b.rss(), history_mb, memory_margin * b.rss(), budget_mb, c.rss() <= budget_mb ? "within" : "over",
                std::abs(budget_mb - c.rss()));
    print_threads(c.median_run());
    return 0;
}
