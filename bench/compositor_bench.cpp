// compose and accept at three sizes, beside the one step no composite can skip:
// a 1080p gray GaussianBlur of the same sigma.

#include "demo_scene.hpp"
#include "trail_compositor.hpp"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <iostream>
#include <cstdlib>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

constexpr int scene_frames = history_length + 32;  // start frames, then frames cycled through
constexpr int first_frame = 60;                     // two seconds in, when the objects have moved apart
constexpr double scene_rate = 30;
constexpr double object_scale = 2;                  // as the whole-run benchmark's movies have them

struct Scene {
    Frames start;
    std::vector<cv::Mat> loop;
};

const Scene& scene_of(int width, int height)
{
    static std::map<std::pair<int, int>, Scene> scenes;  // made once per size, not timed
    auto [it, made] = scenes.try_emplace({width, height});
    if (made) {
        const DemoScene bench({width, height}, scene_rate, object_scale);
        for (int i = 0; i < history_length; ++i)
            it->second.start[i] = bench.frame(first_frame + i);
        for (int i = history_length; i < scene_frames; ++i)
            it->second.loop.push_back(bench.frame(first_frame + i));
    }
    return it->second;
}

void BM_compose(benchmark::State& state)
{
    const Scene& scene = scene_of(int(state.range(0)), int(state.range(1)));
    TrailCompositor compositor;
    compositor.start(scene.start);
    std::size_t i = 0;
    for (auto _ : state) {
        Composite composite = compositor.compose(scene.loop[i++ % scene.loop.size()]);
        benchmark::DoNotOptimize(composite.activity);
    }
}

void BM_accept(benchmark::State& state)
{
    const Scene& scene = scene_of(int(state.range(0)), int(state.range(1)));
    TrailCompositor compositor;
    compositor.start(scene.start);
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const cv::Mat& im = scene.loop[i++ % scene.loop.size()];
        const Composite composite = compositor.compose(im);
        state.ResumeTiming();
        benchmark::DoNotOptimize(compositor.accept(im, composite.im_sub));
    }
}

void BM_compose_accept(benchmark::State& state)
{
    const Scene& scene = scene_of(int(state.range(0)), int(state.range(1)));
    TrailCompositor compositor;
    compositor.start(scene.start);
    std::size_t i = 0;
    for (auto _ : state) {
        const cv::Mat& im = scene.loop[i++ % scene.loop.size()];
        const Composite composite = compositor.compose(im);
        benchmark::DoNotOptimize(compositor.accept(im, composite.im_sub));
    }
}

void BM_gray_blur(benchmark::State& state)
{
    const Scene& scene = scene_of(int(state.range(0)), int(state.range(1)));
    cv::Mat gray, blurred;
    cv::cvtColor(scene.loop[0], gray, cv::COLOR_BGR2GRAY);
    for (auto _ : state) {
        cv::GaussianBlur(gray, blurred, cv::Size(0, 0), blur_sigma);
        benchmark::DoNotOptimize(blurred.data);
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    // CPU time of the whole process, OpenCV's worker threads included.
    // The quickest repetition is the one least disturbed by whatever else the machine runs.
    b->Args({640, 360})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime()
        ->MeasureProcessCPUTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

BENCHMARK(BM_compose)->Apply(sizes);
BENCHMARK(BM_accept)->Apply(sizes);
BENCHMARK(BM_compose_accept)->Apply(sizes);
BENCHMARK(BM_gray_blur)->Apply(sizes);

// Keeps what the console shows and, at the end, sets each compose+accept against
// the blur of the same size: the budget is three blurs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the quickest stands for the benchmark.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "min")
                times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* size : {"640/360", "1920/1080", "3840/2160"}) {
            const auto both = times_.find(std::string("BM_compose_accept/") + size + "/process_time/real_time");
            const auto blur = times_.find(std::string("BM_gray_blur/") + size + "/process_time/real_time");
            if (both == times_.end() || blur == times_.end())
                continue;
            std::cout << "compose+accept / gray blur at " << size << ": wall " << both->second.first / blur->second.first
                      << ", cpu " << both->second.second / blur->second.second << "  (target at 1920/1080: <= 3)\n";
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    // --single-thread: OpenCV on one thread, so that the figures are cost, not spare
    // cores; --threads N: on N, to see what each thread more costs and gives.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool single = arg == "--single-thread";
        if (!single && !(arg == "--threads" && i + 1 < argc))
            continue;
        const int threads = single ? 1 : std::max(1, std::atoi(argv[i + 1]));
        cv::setNumThreads(threads);
        std::cout << "OpenCV on " << threads << (threads == 1 ? " thread\n" : " threads\n");
        const int taken = single ? 1 : 2;
        for (int j = i; j + taken < argc; ++j)
            argv[j] = argv[j + taken];
        argc -= taken;
        break;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
