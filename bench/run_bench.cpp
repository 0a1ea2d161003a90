// Whole runs on one movie, each in a child process of its own so that its CPU time
// and peak memory are its alone: (a) reading every frame, (b) reading and writing
// every frame as the run's writer does, the floor, (c) the trail run itself, without
// a display, (d) the trail run with its preview shown, in a real window on an
// X server of the benchmark's own (Xvfb), and (e) FFmpeg's own command line making a
// comparable trail (its lagfun filter) at the floor's bitrate, the tool users know. The threads of each trail run are sampled
// from /proc while it runs, so that its CPU time can be told by thread: the run's
// own, the reader's, the writer's, the rest; with the preview, the window's thread
// draws and the run goes on a thread of its own.
//
//   vornel_bench_run MOVIE VORNEL_PROGRAM OUT_DIR [REPEATS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/videoio.hpp>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int history_frames = 16;  // frames the trail run keeps for its background
constexpr double memory_margin = 0.25;  // of the floor's peak, for the run's working images
constexpr auto sample_every = std::chrono::milliseconds(20);
constexpr const char* xvfb_screen = "1920x1200x24";  // room for a 1080p preview at full size
constexpr auto xvfb_patience = std::chrono::seconds(20);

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
    double server_cpu_s = 0;  // the X server's CPU time while the run lasted, drawing its window
};

// utime + stime in seconds from a /proc stat line: "pid (comm) state ...", where the
// name may hold blanks and parentheses and the last ')' ends it; -1 if it can't be read.
double stat_cpu_s(const std::string& line)
{
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size())
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    if (fields.size() < 13)
        return -1;
    // Fields 14 and 15 of the line, utime and stime, are 12 and 13 after the state.
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// utime + stime of a whole process, from /proc; 0 if it cannot be read.
double process_cpu_s(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    return std::max(0.0, stat_cpu_s(line));
}

// utime + stime and the name of each thread of `pid`, into `threads`.
void sample_threads(pid_t pid, std::map<int, ThreadTime>& threads)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const auto open = line.find('('), close = line.rfind(')');
        const double cpu = stat_cpu_s(line);
        if (open == std::string::npos || cpu < 0)
            continue;
        ThreadTime& t = threads[std::stoi(line.substr(0, open))];
        t.name = line.substr(open + 1, close - open - 1);
        t.cpu_s = std::max(t.cpu_s, cpu);
    }
}

// Runs argv as a child with stdout sent to `out_path` and stderr beside it, without a
// display unless one is given; times it from fork to reaping, and samples its threads
// meanwhile.
Measure run_child(const std::vector<std::string>& argv, const std::string& out_path, bool by_thread = false,
                  const std::string& display = "")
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
        if (display.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
            unsetenv("QT_QPA_PLATFORM");  // the program's own choice of platform, X first
        }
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

// The path of `name` as the shell would find it on PATH; "" if it is nowhere.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

// The video bitrate of `path` in kbit/s, as FFmpeg states it, or from the file's size
// and length where it states none; 0 if the file can't be read.
long video_kbits(const std::string& path)
{
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    if (!cap.isOpened())
        return 0;
    const double stated = cap.get(cv::CAP_PROP_BITRATE);
    if (std::isfinite(stated) && stated > 0)
        return std::lround(stated);
    const double seconds = cap.get(cv::CAP_PROP_FRAME_COUNT) / cap.get(cv::CAP_PROP_FPS);
    std::error_code ec;
    const double bytes = double(fs::file_size(path, ec));
    return !ec && std::isfinite(seconds) && seconds > 0 ? std::lround(bytes * 8 / seconds / 1000) : 0;
}

std::size_t count_lines(const std::string& path)
{
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An X server of our own for the preview runs, on a display number it picks itself as
// free, so that it cannot clash with other servers on the machine; ended with us.
class XServer {
public:
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts Xvfb and waits until a client gets an answer from it; nothing if it does not.
    static std::optional<XServer> start(const std::string& log_path);

    pid_t pid() const { return pid_; }
    const std::string& display() const { return display_; }

    XServer(XServer&& other) noexcept : pid_(std::exchange(other.pid_, 0)), display_(std::move(other.display_)) {}

private:
    XServer() = default;
    pid_t pid_ = 0;
    std::string display_;
};

// Runs a quiet command to its end; true if it exits with 0.
bool command_succeeds(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<XServer> XServer::start(const std::string& log_path)
{
    int ends[2];
    if (pipe(ends) != 0)
        return std::nullopt;
    XServer server;
    server.pid_ = fork();
    if (server.pid_ == 0) {
        close(ends[0]);
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        const std::string fd = std::to_string(ends[1]);
        // -displayfd: the server takes a free display number and writes it there when ready.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", xvfb_screen, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + xvfb_patience;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{ends[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;  // the server ended before it told its number
        number.append(buffer, std::size_t(n));
    }
    close(ends[0]);
    if (number.find('\n') == std::string::npos)
        return std::nullopt;  // the destructor ends what was started
    server.display_ = ":" + number.substr(0, number.find('\n'));
    while (std::chrono::steady_clock::now() < deadline) {
        if (command_succeeds({"xdpyinfo", "-display", server.display_}))
            return server;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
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

void print_threads(const char* label, const Measure& run)
{
    const int main_tid = run.pid;  // the main thread's id is the process's
    double main_s = 0, read_s = 0, write_s = 0, ahead_s = 0, other_s = 0;
    int others = 0, aheads = 0;
    for (const auto& [tid, t] : run.threads) {
        if (tid == main_tid)
            main_s += t.cpu_s;
        else if (t.name == "vornel-read")
            read_s += t.cpu_s;
        else if (t.name == "vornel-write")
            write_s += t.cpu_s;
        else if (t.name == "vornel-ahead" || t.name == "vornel-run") {
            ahead_s += t.cpu_s;
            ++aheads;
        } else {
            other_s += t.cpu_s;
            ++others;
        }
    }
    const double total = main_s + read_s + write_s + ahead_s + other_s;
    std::printf("CPU s by thread, %s median run: main (compose, accept; with the preview, drawing) %.2f, "
                "vornel-read (decode) %.2f, vornel-write (encode) %.2f, vornel-run and vornel-ahead (with the "
                "preview: compose, accept; %d threads) "
                "%.2f, %d others (OpenCV workers, codec threads) %.2f; sum %.2f of %.2f (the rest: threads "
                "too short-lived to be sampled)\n",
                label, main_s, read_s, write_s, aheads, ahead_s, others, other_s, total, run.cpu_s);
    for (const auto& [tid, t] : run.threads)
        if (tid != main_tid && t.name != "vornel-read" && t.name != "vornel-write" && t.name != "vornel-ahead"
            && t.name != "vornel-run" && t.cpu_s >= 0.05)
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

    // The preview's runs need a display; without one the others are still measured.
    std::optional<XServer> x = XServer::start((out_dir / "xvfb.log").string());
    if (!x)
        std::fprintf(stderr, "vornel_bench_run: Xvfb did not start or answer (see %s); no (d)\n",
                     (out_dir / "xvfb.log").c_str());

    // (e) needs FFmpeg's command line; without it the others are still measured.
    const std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty())
        std::fprintf(stderr, "vornel_bench_run: no ffmpeg on PATH; no (e)\n");

    std::vector<Row> rows = {{"(a) read", {}}, {"(b) read+write", {}}, {"(c) vornel", {}}};
    if (x)
        rows.push_back({"(d) vornel+view", {}});
    const std::size_t lagfun_row = rows.size();
    if (!ffmpeg.empty())
        rows.push_back({"(e) ffmpeg lagfun", {}});
    long floor_kbits = 0;  // the floor's video bitrate, which (e) is given
    const std::string read_log = (out_dir / "read.txt").string(), floor_log = (out_dir / "read-write.txt").string(),
                      run_log = (out_dir / "vornel.txt").string(), view_log = (out_dir / "vornel-preview.txt").string();
    std::vector<std::size_t> kept, kept_shown;  // by run: a run prints a line for each frame it keeps
    bool window_missed = false;
    for (int r = 0; r < repeats; ++r) {  // interleaved, so that a busy spell hits all alike
        rows[0].runs.push_back(run_child({self, "--read", movie.string()}, read_log));
        rows[1].runs.push_back(run_child({self, "--read-write", movie.string(), (out_dir / "floor.mov").string()}, floor_log));
        if (floor_kbits == 0)
            floor_kbits = video_kbits((out_dir / "floor.mov").string());
        rows[2].runs.push_back(run_child({argv[2], movie.string()}, run_log, true));
        kept.push_back(count_lines(run_log));
        if (x) {
            const double server_before = process_cpu_s(x->pid());
            Measure m = run_child({argv[2], movie.string()}, view_log, true, x->display());
            m.server_cpu_s = process_cpu_s(x->pid()) - server_before;
            rows[3].runs.push_back(m);
            kept_shown.push_back(count_lines(view_log));
            // The program says so when it falls back to running without its window.
            window_missed = window_missed || read_text(view_log + ".stderr").find("no display") != std::string::npos;
        }
        if (!ffmpeg.empty())
            rows[lagfun_row].runs.push_back(
                run_child({ffmpeg, "-nostdin", "-v", "error", "-y", "-i", movie.string(), "-vf", "lagfun=decay=0.95",
                           "-c:v", "mpeg4", "-b:v", std::to_string(floor_kbits) + "k", "-an",
                           (out_dir / "lagfun.mov").string()},
                          (out_dir / "lagfun.txt").string()));
    }
    const long frames_read = std::atol(read_text(read_log).c_str());
    // The program's own summary, its last word on standard error, for its own count of frames.
    std::string summary = read_text(run_log + ".stderr");
    while (!summary.empty() && summary.back() == '\n')
        summary.pop_back();
    summary = summary.substr(summary.rfind('\n') == std::string::npos ? 0 : summary.rfind('\n') + 1);

    std::printf("%dx%d, %d runs each: wall and CPU time the median and the least, peak RSS the largest%s\n",
                size.width, size.height, repeats, x ? ("; (d) with the preview on Xvfb " + x->display()).c_str() : "");
    std::printf("%-16s %10s %10s %10s %10s %12s\n", "", "wall med", "wall min", "cpu med", "cpu min", "peak RSS MB");
    for (const Row& row : rows) {
        bool ok = true;
        for (const Measure& m : row.runs)
            ok = ok && WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
        std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %12.1f%s\n", row.name.c_str(), row.wall(), row.least_wall(),
                    row.cpu(), row.least_cpu(), row.rss(), ok ? "" : "  FAILED");
    }
    const auto spread = [](const std::vector<std::size_t>& v) {
        const auto [least, most] = std::minmax_element(v.begin(), v.end());
        return *least == *most ? std::string() : " (runs differ: " + std::to_string(*least) + " to " + std::to_string(*most) + ")";
    };
    std::printf("(c) kept %zu of %ld frames read (%.1f%%)%s; it said: %s\n", kept.back(), frames_read,
                frames_read > 0 ? 100.0 * double(kept.back()) / double(frames_read) : 0.0, spread(kept).c_str(),
                summary.c_str());
    const Row &b = rows[1], &c = rows[2];
    std::printf("c/b wall %.3f median, %.3f min (target <= 1.0); cpu %.3f median, %.3f min\n", c.wall() / b.wall(),
                c.least_wall() / b.least_wall(), c.cpu() / b.cpu(), c.least_cpu() / b.least_cpu());
    const double history_mb = double(history_frames) * size.width * size.height * 3 / (1024.0 * 1024.0);
    const double budget_mb = b.rss() + history_mb + memory_margin * b.rss();
    std::printf("memory: c %.1f MB against b %.1f + history %.1f + 25%% of b %.1f = %.1f MB: %s by %.1f MB\n", c.rss(),
                b.rss(), history_mb, memory_margin * b.rss(), budget_mb, c.rss() <= budget_mb ? "within" : "over",
                std::abs(budget_mb - c.rss()));
    if (!ffmpeg.empty()) {
        const Row& e = rows[lagfun_row];
        std::printf("c/e wall %.3f median, %.3f min; cpu %.3f median, %.3f min (e: ffmpeg -vf lagfun=decay=0.95 "
                    "-c:v mpeg4 -b:v %ldk, the floor's bitrate)\n",
                    c.wall() / e.wall(), c.least_wall() / e.least_wall(), c.cpu() / e.cpu(),
                    c.least_cpu() / e.least_cpu(), floor_kbits);
    }
    print_threads("(c)", c.median_run());
    if (!x)
        return 0;

    const Row& d = rows[3];
    const std::size_t k = kept_shown.back();
    std::printf("(d) kept %zu frames%s%s\n", k, spread(kept_shown).c_str(),
                window_missed ? "; NO WINDOW: the program ran without its display" : "");
    std::printf("d/c wall %.3f median, %.3f min; cpu %.3f median, %.3f min\n", d.wall() / c.wall(),
                d.least_wall() / c.least_wall(), d.cpu() / c.cpu(), d.least_cpu() / c.least_cpu());
    std::printf("Xvfb CPU s during (d), drawing the preview: %.2f median\n",
                Row::median(d.each([](const Measure& m) { return m.server_cpu_s; })));
    print_threads("(d)", d.median_run());

    return 0;
}
