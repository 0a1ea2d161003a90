// Whole runs on one movie, each in a child process of its own so that its CPU time
// and peak memory are its alone: (a) reading every frame, (b) reading and writing
// every frame with OpenCV's writer, (c) the trail run itself, without a display,
// (d) the trail run with its preview shown, in a real window on an X server of the
// benchmark's own (Xvfb, with openbox managing its windows), (e) FFmpeg's own command
// line making a comparable trail (its lagfun filter) and (f) FFmpeg's plain re-encode,
// both with the trail video's encoder at the bitrate of the video (c) wrote: the tool
// users know. Each round runs every kind once, in turn, so that a busy spell hits all
// alike; ratios are given of the medians and as the median of each round's ratio. The
// threads of each trail run are sampled from /proc while it runs, so that its CPU
// time can be told by thread; with the preview, the window's thread draws and the run
// goes on a thread of its own.
//
// MOVIE may be a folder of photos named IMG_0001.jpg on, as ffmpeg's IMG_%04d.jpg
// makes them: the run reads it as a time-lapse; (a) and (b) read it with OpenCV's
// image sequence, one photo at a time, where the run decodes several at once; FFmpeg's
// trail and re-encode are left out, a folder being no movie for them to compare with.
//
//   vornel_bench_run MOVIE|FOLDER VORNEL_PROGRAM OUT_DIR [REPEATS]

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
// The frames of a movie, or of a folder's photos named by a printf pattern (IMG_%04d.jpg).
cv::VideoCapture open_frames(const std::string& movie)
{
    const bool sequence = movie.find('%') != std::string::npos;
    return cv::VideoCapture(movie, sequence ? cv::CAP_IMAGES : cv::CAP_FFMPEG);
}

int read_all(const std::string& movie)
{
    cv::VideoCapture cap = open_frames(movie);
    int frames = 0;
    for (cv::Mat frame; cap.read(frame); frame = cv::Mat())  // fresh storage per read, as the run has
        ++frames;
    std::cout << frames << " frames read\n";
    return frames > 0 ? 0 : 1;
}

// (b): decode every frame and encode it again with the run's writer settings.
int read_write_all(const std::string& movie, const std::string& out)
{
    cv::VideoCapture cap = open_frames(movie);
    // OpenCV gives a sequence of photos one frame a second: the run's 30 for photos instead.
    const double rate = movie.find('%') != std::string::npos ? 30 : cap.get(cv::CAP_PROP_FPS);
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

// Runs a command to its end and gives what it wrote on standard output, its standard
// error discarded; "" where it could not be run.
std::string command_output(const std::vector<std::string>& argv, const std::string& display = "")
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(ends[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(ends[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return out;
}

// The cores a process may run on, as the kernel states them ("0-14", "0,1"); "?" if unknown.
std::string allowed_cores(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "Cpus_allowed_list:";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) {
            const auto from = line.find_first_not_of(" \t", key.size());
            return from == std::string::npos ? "?" : line.substr(from);
        }
    return "?";
}

void end_child(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

// An X server of our own for the preview runs, on a display number it picks itself as
// free, so that it cannot clash with other servers on the machine, with openbox as a
// desktop would have it; both ended with us. Both inherit our cores.
class XServer {
public:
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        end_child(manager_pid_);
        end_child(pid_);
    }

    // Starts Xvfb, waits until a client gets an answer from it, then starts openbox and
    // waits until it manages the screen; nothing if the server does not answer, no
    // window manager if openbox is missing or never takes the screen.
    static std::optional<XServer> start(const std::string& log_path);

    pid_t pid() const { return pid_; }
    pid_t manager_pid() const { return manager_pid_; }
    const std::string& display() const { return display_; }

    XServer(XServer&& other) noexcept
        : pid_(std::exchange(other.pid_, 0)), manager_pid_(std::exchange(other.manager_pid_, 0)),
          display_(std::move(other.display_))
    {
    }

private:
    XServer() = default;
    bool start_manager(const std::string& log_path, std::chrono::steady_clock::time_point deadline);
    pid_t pid_ = 0;
    pid_t manager_pid_ = 0;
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
               "-noreset", static_cast<char*>(nullptr));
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
        if (command_succeeds({"xdpyinfo", "-display", server.display_})) {
            if (!server.start_manager(log_path + ".openbox", deadline))
                std::fprintf(stderr, "vornel_bench_run: openbox did not manage %s (see %s.openbox); (d) without a "
                                     "window manager\n",
                             server.display_.c_str(), log_path.c_str());
            return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

bool XServer::start_manager(const std::string& log_path, std::chrono::steady_clock::time_point deadline)
{
    manager_pid_ = fork();
    if (manager_pid_ == 0) {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        setenv("DISPLAY", display_.c_str(), 1);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
    }
    // A window manager has taken the screen once it has set this property on the root window.
    while (std::chrono::steady_clock::now() < deadline) {
        if (command_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, display_).find("window id")
            != std::string::npos)
            return true;
        if (waitpid(manager_pid_, nullptr, WNOHANG) == manager_pid_) {
            manager_pid_ = 0;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    end_child(manager_pid_);
    return false;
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

// The run's CPU time by thread, threads of one name together (FFmpeg's and OpenCV's
// workers share theirs), the most first.
void print_threads(const char* label, const Measure& run)
{
    std::map<std::string, std::pair<double, int>> by_name;  // CPU s, threads
    double total = 0;
    for (const auto& [tid, t] : run.threads) {
        auto& [cpu, count] = by_name[tid == run.pid ? "main" : t.name];  // the main thread's id is the process's
        cpu += t.cpu_s;
        ++count;
        total += t.cpu_s;
    }
    std::vector<std::pair<std::string, std::pair<double, int>>> order(by_name.begin(), by_name.end());
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.second.first > y.second.first; });
    std::printf("CPU s by thread, %s median run:", label);
    for (const auto& [name, figures] : order) {
        const auto [cpu, count] = figures;
        if (cpu < 0.05)
            continue;
        if (count > 1)
            std::printf(" %s (%d threads) %.2f,", name.c_str(), count, cpu);
        else
            std::printf(" %s %.2f,", name.c_str(), cpu);
    }
    std::printf(" sum %.2f of %.2f (a worker has the name of the thread that started it; the rest: threads too "
                "short-lived to be sampled, or under 0.05 s)\n", total,
                run.cpu_s);
}

bool succeeded(const Measure& m)
{
    return WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
}

// "x/y wall 1.02 of the medians, 1.01 paired (median of the rounds' ratios); cpu ...".
void print_ratio(const char* name, const Row& x, const Row& y, const char* what = "")
{
    std::vector<double> wall, cpu;
    for (std::size_t r = 0; r < std::min(x.runs.size(), y.runs.size()); ++r) {
        wall.push_back(x.runs[r].wall_s / y.runs[r].wall_s);
        cpu.push_back(x.runs[r].cpu_s / y.runs[r].cpu_s);
    }
    std::printf("%-28s wall %.3f of the medians, %.3f paired, %.3f of the least; cpu %.3f of the medians, %.3f "
                "paired%s\n",
                name, x.wall() / y.wall(), Row::median(wall), x.least_wall() / y.least_wall(), x.cpu() / y.cpu(),
                Row::median(cpu), what);
}

// The video stream's bitrate in bit/s as ffprobe states it, else from OpenCV's figure
// or the file's size and length; 0 if the file can't be read.
long probe_bits(const std::string& ffprobe, const std::string& path)
{
    if (!ffprobe.empty()) {
        const std::string stated = command_output({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=bit_rate", "-of", "default=noprint_wrappers=1:nokey=1",
                                                   path});
        const long bits = std::atol(stated.c_str());
        if (bits > 0)
            return bits;
    }
    return video_kbits(path) * 1000;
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
    const bool photos = fs::is_directory(argv[1]);
    const fs::path movie = out_dir / (photos ? "photos" : "movie.mp4");
    fs::remove(movie);
    fs::create_symlink(fs::absolute(argv[1]), movie);
    const std::string trail_video = (out_dir / (photos ? "photos_vornel.mov" : "movie_vornel.mov")).string();
    // What (a) and (b) read: the movie, or the folder's photos in turn.
    const std::string frames = photos ? (movie / "IMG_%04d.jpg").string() : movie.string();
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    cv::Size size;
    {
        cv::VideoCapture cap = open_frames(frames);
        size = cv::Size(int(cap.get(cv::CAP_PROP_FRAME_WIDTH)), int(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
    }

    // The preview's runs need a display; without one the others are still measured.
    std::optional<XServer> x = XServer::start((out_dir / "xvfb.log").string());
    if (!x)
        std::fprintf(stderr, "vornel_bench_run: Xvfb did not start or answer (see %s); no (d)\n",
                     (out_dir / "xvfb.log").c_str());

    // (e) and (f) need FFmpeg's command line; without it the others are still measured.
    const std::string ffmpeg = find_program("ffmpeg"), ffprobe = find_program("ffprobe");
    if (ffmpeg.empty())
        std::fprintf(stderr, "vornel_bench_run: no ffmpeg on PATH; no (e) nor (f)\n");

    enum { read_row, floor_row, run_row };
    std::vector<Row> rows = {{"(a) read", {}}, {"(b) read+write", {}}, {"(c) vornel", {}}};
    const std::size_t view_row = rows.size();
    if (x)
        rows.push_back({"(d) vornel+view", {}});
    const std::size_t lagfun_row = rows.size(), reencode_row = lagfun_row + 1;
    const bool with_ffmpeg = !ffmpeg.empty() && !photos;
    if (photos)
        std::printf("a folder of photos: FFmpeg's trail (e) and re-encode (f) take a movie, not a time-lapse's "
                    "photos, and are left out; (a) and (b) read the photos one at a time with OpenCV, where the "
                    "run decodes several at once\n");
    if (with_ffmpeg) {
        rows.push_back({"(e) ffmpeg lagfun", {}});
        rows.push_back({"(f) ffmpeg re-encode", {}});
    }
    long trail_bits = 0;  // the bitrate of the trail video (c) wrote, which (e) and (f) are given
    const std::string read_log = (out_dir / "read.txt").string(), floor_log = (out_dir / "read-write.txt").string(),
                      run_log = (out_dir / "vornel.txt").string(), view_log = (out_dir / "vornel-preview.txt").string();
    std::vector<std::size_t> kept, kept_shown;  // by run: a run prints a line for each frame it keeps
    bool window_missed = false;
    const auto ffmpeg_run = [&](const std::vector<std::string>& filter, const std::string& out) {
        std::vector<std::string> command = {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", movie.string()};
        command.insert(command.end(), filter.begin(), filter.end());
        command.insert(command.end(),
                       {"-c:v", "mpeg4", "-b:v", std::to_string(trail_bits), "-an", (out_dir / out).string()});
        return run_child(command, (out_dir / (out + ".txt")).string());
    };
    for (int r = 0; r < repeats; ++r) {  // interleaved, so that a busy spell hits all alike
        rows[read_row].runs.push_back(run_child({self, "--read", frames}, read_log));
        rows[floor_row].runs.push_back(
            run_child({self, "--read-write", frames, (out_dir / "floor.mov").string()}, floor_log));
        rows[run_row].runs.push_back(run_child({argv[2], movie.string()}, run_log, true));
        kept.push_back(count_lines(run_log));
        if (trail_bits == 0)
            trail_bits = probe_bits(ffprobe, trail_video);
        if (x) {
            const double server_before = process_cpu_s(x->pid());
            Measure m = run_child({argv[2], movie.string()}, view_log, true, x->display());
            m.server_cpu_s = process_cpu_s(x->pid()) - server_before;
            rows[view_row].runs.push_back(m);
            kept_shown.push_back(count_lines(view_log));
            // The program says so when it falls back to running without its window.
            window_missed = window_missed || read_text(view_log + ".stderr").find("no display") != std::string::npos;
        }
        if (with_ffmpeg && trail_bits > 0) {
            rows[lagfun_row].runs.push_back(ffmpeg_run({"-vf", "lagfun=decay=0.95"}, "lagfun.mov"));
            rows[reencode_row].runs.push_back(ffmpeg_run({}, "reencode.mov"));
        }
    }
    const bool ffmpeg_ran = with_ffmpeg && trail_bits > 0;
    if (with_ffmpeg && trail_bits == 0)
        std::fprintf(stderr, "vornel_bench_run: no bitrate read from %s; no (e) nor (f)\n", trail_video.c_str());
    const long frames_read = std::atol(read_text(read_log).c_str());
    // The program's own summary, its last word on standard error, for its own count of frames.
    std::string summary = read_text(run_log + ".stderr");
    while (!summary.empty() && summary.back() == '\n')
        summary.pop_back();
    summary = summary.substr(summary.rfind('\n') == std::string::npos ? 0 : summary.rfind('\n') + 1);

    std::printf("%dx%d, %d rounds: wall and CPU time the median and the least, peak RSS the largest; cores: ours %s",
                size.width, size.height, repeats, allowed_cores(getpid()).c_str());
    if (x)
        std::printf(", Xvfb %s's %s, openbox's %s", x->display().c_str(), allowed_cores(x->pid()).c_str(),
                    x->manager_pid() > 0 ? allowed_cores(x->manager_pid()).c_str() : "(none)");
    std::printf("\n%-20s %10s %10s %10s %10s %12s\n", "", "wall med", "wall min", "cpu med", "cpu min", "peak RSS MB");
    for (const Row& row : rows) {
        if (row.runs.empty())
            continue;
        bool ok = true;
        for (const Measure& m : row.runs)
            ok = ok && succeeded(m);
        std::printf("%-20s %10.2f %10.2f %10.2f %10.2f %12.1f%s\n", row.name.c_str(), row.wall(), row.least_wall(),
                    row.cpu(), row.least_cpu(), row.rss(), ok ? "" : "  FAILED");
    }
    const auto spread = [](const std::vector<std::size_t>& v) {
        const auto [least, most] = std::minmax_element(v.begin(), v.end());
        return *least == *most ? std::string() : " (runs differ: " + std::to_string(*least) + " to " + std::to_string(*most) + ")";
    };
    std::printf("(c) kept %zu of %ld frames read (%.1f%%)%s; it said: %s\n", kept.back(), frames_read,
                frames_read > 0 ? 100.0 * double(kept.back()) / double(frames_read) : 0.0, spread(kept).c_str(),
                summary.c_str());
    std::printf("bitrates, kbit/s: (c)'s trail video %.0f", trail_bits / 1000.0);
    if (ffmpeg_ran)
        std::printf(", given to (e) and (f) as -b:v %ld", trail_bits);
    std::printf("; (b) %.0f", probe_bits(ffprobe, (out_dir / "floor.mov").string()) / 1000.0);
    if (ffmpeg_ran)
        std::printf(", (e) %.0f, (f) %.0f", probe_bits(ffprobe, (out_dir / "lagfun.mov").string()) / 1000.0,
                    probe_bits(ffprobe, (out_dir / "reencode.mov").string()) / 1000.0);
    std::printf("\n");
    const Row &b = rows[floor_row], &c = rows[run_row];
    print_ratio("c/b vornel/read+write", c, b);
    if (ffmpeg_ran) {
        print_ratio("c/f vornel/re-encode", c, rows[reencode_row]);
        print_ratio("c/e vornel/lagfun", c, rows[lagfun_row]);
    }
    if (x)
        print_ratio("d/c preview/headless", rows[view_row], c);
    const double history_mb = double(history_frames) * size.width * size.height * 3 / (1024.0 * 1024.0);
    const double budget_mb = b.rss() + history_mb + memory_margin * b.rss();
    std::printf("memory: c %.1f MB against b %.1f + history %.1f + 25%% of b %.1f = %.1f MB: %s by %.1f MB\n", c.rss(),
                b.rss(), history_mb, memory_margin * b.rss(), budget_mb, c.rss() <= budget_mb ? "within" : "over",
                std::abs(budget_mb - c.rss()));
    if (ffmpeg_ran) {
        // The goal's own measure: the re-encode's peak and the background's frames, a quarter more.
        const double f_rss = rows[reencode_row].rss();
        const double goal_mb = (f_rss + history_mb) * (1 + memory_margin);
        std::printf("memory: c %.1f MB against (f %.1f + history %.1f) + 25%% = %.1f MB: %s by %.1f MB\n", c.rss(),
                    f_rss, history_mb, goal_mb, c.rss() <= goal_mb ? "within" : "over", std::abs(goal_mb - c.rss()));
    }
    if (photos)
        std::printf("memory: the photos the run decodes ahead of its frames (up to 1 GB of pixels) are not in that "
                    "budget\n");
    print_threads("(c)", c.median_run());
    if (!x)
        return 0;

    const Row& d = rows[view_row];
    const std::size_t k = kept_shown.back();
    std::printf("(d) kept %zu frames%s%s\n", k, spread(kept_shown).c_str(),
                window_missed ? "; NO WINDOW: the program ran without its display" : "");
    std::printf("Xvfb CPU s during (d), drawing the preview: %.2f median\n",
                Row::median(d.each([](const Measure& m) { return m.server_cpu_s; })));
    print_threads("(d)", d.median_run());

    return 0;
}
