// Each stage of a run alone, on one movie, in frames a second and ms a frame: the
// reader (FFmpeg's libraries, on the decoding threads a run takes), compose and accept,
// the trail video writer's BGR-to-YUV conversion, and its encoder on pictures
// converted beforehand, each of the last two on one thread and on all, writing to a
// file in TEMP_DIR. The composites converted and encoded are the run's own: a stretch
// of the movie composed over the trail, played back and forth so that the motion
// never jumps. CPU time is the whole process's, the libraries' threads included. The
// machine may be busy: each stage is timed PASSES times, given as the median and the
// best.
//
//   vornel_bench_stages MOVIE TEMP_DIR [PASSES]

#include "keep_rule.hpp"
#include "movie_reader.hpp"
#include "trail_compositor.hpp"
#include "trail_video_writer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <opencv2/core.hpp>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int first_held = 60;  // two seconds in, where the demo scene's objects have moved apart
constexpr double held_bytes = 1.5e9;  // the frames, composites and pictures held at once, at most
constexpr int least_loop = 16, most_loop = 48;
constexpr double pixels_a_pass = 1.2e9;  // each timed pass: 578 frames at 1080p, 144 at 2160p

double process_cpu_s()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Pass {
    double wall_s, cpu_s;
};

struct Stage {
    std::string name;
    int frames = 0;  // a pass
    std::vector<Pass> passes;
    std::string note;

    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double wall_ms() const
    {
        std::vector<double> v;
        for (const Pass& p : passes)
            v.push_back(p.wall_s * 1000 / frames);
        return median(v);
    }
    double best_ms() const
    {
        double best = 1e300;
        for (const Pass& p : passes)
            best = std::min(best, p.wall_s * 1000 / frames);
        return best;
    }
    double cpu_ms() const
    {
        std::vector<double> v;
        for (const Pass& p : passes)
            v.push_back(p.cpu_s * 1000 / frames);
        return median(v);
    }
};

// Times `body` (which handles `frames` frames) `passes` times, `prepare` untimed before each.
Stage time_stage(const std::string& name, int frames, int passes, const std::function<void()>& body,
                 const std::function<void()>& prepare = [] {})
{
    Stage stage{name, frames, {}, {}};
    for (int p = 0; p < passes; ++p) {
        prepare();
        const double cpu = process_cpu_s();
        const auto begin = std::chrono::steady_clock::now();
        body();
        stage.passes.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                                process_cpu_s() - cpu});
    }
    return stage;
}

// The i-th index of 0, 1, ..., n-1, n-2, ..., 1, 0, 1, ...: forth and back without a jump.
int bounce(int i, int n)
{
    if (n < 2)
        return 0;
    const int period = 2 * (n - 1);
    const int at = i % period;
    return at < n ? at : period - at;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vornel_bench_stages MOVIE TEMP_DIR [PASSES]\n");
        return 2;
    }
    const std::string movie = argv[1];
    const fs::path temp = argv[2];
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::create_directories(temp);
    const std::string video_path = (temp / "stage_encode.mov").string();

    double rate = 0;
    cv::Size size;
    int movie_frames = 0;
    std::vector<cv::Mat> held;  // the start frames, then the loop's stretch
    int loop_frames = least_loop;
    std::vector<Stage> stages;

    // The reader: every frame of the movie, into storage the loop hands back, as the run's reader does.
    stages.push_back(time_stage("reader (FFmpeg, MovieReader)", 0, passes, [&] {
        MovieReader cap(movie, cv::getNumberOfCPUs());
        if (!cap.is_open())
            return;
        rate = cap.frame_rate();
        int frames = 0;
        const bool holding = held.empty();
        for (cv::Mat frame; cap.read(frame); ++frames) {
            if (size.empty()) {
                size = frame.size();
                const double frame_bytes = double(frame.total() * frame.elemSize());
                // Frames and composites of the stretch at 3 bytes a pixel, its pictures at 1.5.
                loop_frames = std::clamp(int((held_bytes / frame_bytes - start_frames) / 2.5), least_loop, most_loop);
            }
            if (holding && frames >= first_held && int(held.size()) < start_frames + loop_frames) {
                held.push_back(frame);
                frame = cv::Mat();  // the next read takes fresh storage
            }
        }
        movie_frames = frames;
    }));
    if (movie_frames == 0 || size.empty()) {
        std::fprintf(stderr, "vornel_bench_stages: no frame read from %s\n", movie.c_str());
        return 1;
    }
    if (int(held.size()) < start_frames + least_loop) {
        std::fprintf(stderr, "vornel_bench_stages: %s has %d frames, too few to hold %d from frame %d\n",
                     movie.c_str(), movie_frames, start_frames + least_loop, first_held);
        return 1;
    }
    loop_frames = int(held.size()) - start_frames;
    stages.back().frames = movie_frames;
    const int frames_a_pass = std::max(2 * loop_frames, int(pixels_a_pass / size.area()));

    // Compose and accept, keeping as the run keeps; the first stretch's composites are the writer's frames.
    std::vector<cv::Mat> composites;
    int kept = 0;
    {
        std::optional<TrailCompositor> compositor;
        stages.push_back(time_stage(
            "compose + accept", frames_a_pass, passes,
            [&] {
                for (int i = 0; i < frames_a_pass; ++i) {
                    const cv::Mat& im = held[start_frames + bounce(i, loop_frames)];
                    Composite composite = compositor->compose(im);
                    if (keeps(composite.activity)) {
                        // The frame leaving the history is one of ours, still held: nothing to recycle.
                        compositor->accept(im, composite.im_sub);
                        ++kept;
                    }
                    if (int(composites.size()) < loop_frames)
                        composites.push_back(composite.im_sub);
                }
            },
            [&] {
                Frames start;
                std::copy_n(held.begin(), start_frames, start.begin());
                compositor.emplace();
                compositor->start(start);
            }));
        stages.back().note = std::to_string(kept / passes) + " of " + std::to_string(frames_a_pass) + " kept";
    }
    held.clear();

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    try {
        const auto on = [](int threads) { return threads == 1 ? std::string(", 1 thread") : ", all threads"; };
        std::vector<EncoderPicture> pictures;  // the composites converted, for the encoder alone
        for (const int threads : {1, 0}) {
            TrailVideoWriter writer(video_path, rate, size, threads);
            EncoderPicture picture = writer.new_picture();
            stages.push_back(time_stage("convert BGR to YUV" + on(threads), frames_a_pass, passes, [&] {
                for (int i = 0; i < frames_a_pass; ++i)
                    writer.convert(composites[bounce(i, loop_frames)], *picture);
            }));
            for (std::size_t i = pictures.size(); i < composites.size(); ++i) {
                pictures.push_back(writer.new_picture());
                writer.convert(composites[i], *pictures.back());
            }
        }
        for (const int threads : {1, 0}) {
            std::optional<TrailVideoWriter> writer;
            stages.push_back(time_stage(
                "encode" + on(threads), frames_a_pass, passes,
                [&] {
                    // Each encode takes a reference of its own: the encoder may keep a
                    // picture's pixels, and the picture it was handed then takes others.
                    for (int i = 0; i < frames_a_pass; ++i) {
                        const EncoderPicture shown(av_frame_clone(pictures[bounce(i, loop_frames)].get()));
                        if (!shown)
                            throw std::bad_alloc();
                        writer->encode(*shown);
                    }
                    writer->finish();
                },
                [&] {
                    writer.reset();
                    writer.emplace(video_path, rate, size, threads);
                }));
            writer.reset();
            const std::uintmax_t bytes = fs::file_size(video_path);
            stages.back().note = std::to_string(std::lround(double(bytes) * 8 / (frames_a_pass / rate) / 1000))
                + " kbit/s written";
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornel_bench_stages: the writer failed on %s: %s\n", video_path.c_str(), e.what());
        return 1;
    }
    fs::remove(video_path);

    std::printf("%dx%d at %.3g fps, %d frames read; %d frames a pass elsewhere, %d composites played back and "
                "forth; %d passes each, ms a frame the median and the best; cores allowed %d, hardware_concurrency %u, "
                "OpenCV's threads %d\n",
                size.width, size.height, rate, movie_frames, frames_a_pass, loop_frames, passes, cores,
                std::thread::hardware_concurrency(), cv::getNumThreads());
    std::printf("%-36s %9s %10s %10s %12s\n", "stage", "fps med", "ms med", "ms best", "cpu ms med");
    for (const Stage& s : stages)
        std::printf("%-36s %9.1f %10.2f %10.2f %12.2f  %s\n", s.name.c_str(), 1000 / s.wall_ms(), s.wall_ms(),
                    s.best_ms(), s.cpu_ms(), s.note.c_str());
    // The stages one after another against the slowest alone: what a pipeline can at best save.
    const auto ms = [&](const std::string& name) {
        for (const Stage& s : stages)
            if (s.name.rfind(name, 0) == 0)
                return s.wall_ms();
        return 0.0;
    };
    const double sum = ms("reader") + ms("compose") + ms("convert BGR to YUV, all") + ms("encode, all");
    const double slowest = std::max({ms("reader"), ms("compose"), ms("convert BGR to YUV, all"), ms("encode, all")});
    std::printf("one after another (reader, compose + accept, convert and encode on all threads): %.2f ms a frame, "
                "%.1f fps; the slowest alone %.2f ms, %.1f fps\n",
                sum, 1000 / sum, slowest, 1000 / slowest);
    return 0;
}
