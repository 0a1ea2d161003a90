// The preview never holds the run back: with the window's thread busy elsewhere the run
// goes on, and the window then shows the newest composite it was handed; a window that
// goes while the run still hands composites over leaves the run unharmed.

#include "desktop_tools.hpp"
#include "preview_window.hpp"
#include "run_thread.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"

#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace {

// What the run hands the preview, seen from the run's observer around the preview's own
// hand-over: how many composites, the latest, where the run is to pause after handing
// one over, and how many progress lines it told.
class Handovers : public RunObserver {
public:
    // Hands each kept composite to `show` (the preview's): the run pauses after the
    // composites numbered in `pauses` (from 1) until resume() lets it go on.
    void watch(std::function<void(const cv::Mat&)> show, std::vector<int> pauses)
    {
        show_ = std::move(show);
        pauses_ = std::move(pauses);
    }
    void show_kept(const cv::Mat& fitted) override
    {
        show_(fitted);
        std::unique_lock lock(mutex_);
        ++count_;
        fitted.copyTo(latest_);
        changed_.notify_all();
        if (std::find(pauses_.begin(), pauses_.end(), count_) != pauses_.end()) {
            const int resumes = resumes_;
            changed_.wait(lock, [&] { return resumes_ != resumes || released_; });
        }
    }
    bool kept(const RunProgress&, const std::string&) override
    {
        ++lines;
        return true;
    }
    // Waits, without handling any window event, until `count` composites were handed over.
    bool wait_for(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }
    cv::Mat latest()
    {
        std::lock_guard lock(mutex_);
        return latest_.clone();
    }
    void resume()
    {
        std::lock_guard lock(mutex_);
        ++resumes_;
        changed_.notify_all();
    }
    // No more pauses: a run that ends, however the test does, is never held.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::atomic<int> lines = 0;  // progress lines told

private:
    std::function<void(const cv::Mat&)> show_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> pauses_;
    int count_ = 0, resumes_ = 0;
    bool released_ = false;
    cv::Mat latest_;
};

class PreviewPace : public QtSuiteOnXvfb {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_work_dir(std::string("window_preview_pace_") + test->name());
        // The square moves every frame from the 17th on: each later frame is kept.
        write_lossless_movie(dir_ + "/walk.avi", moving_square_frames(1200));
    }

    // Stops the run paused in `handovers`, as Esc does, and waits for it.
    static bool stop(RunThread& thread, Handovers& handovers)
    {
        thread.stop();
        handovers.release();
        return wait_until([&] { return thread.isFinished(); });
    }

    std::string dir_;
};

}  // namespace

// The window's thread held (here: waiting on the run, handling no event) while the run
// hands over 60 more composites: the run goes on, its progress lines with it. Let go,
// the window shows the last composite handed over, pixel for pixel.
TEST_F(PreviewPace, TheRunGoesOnWhileTheWindowsThreadIsHeldAndTheNewestIsShownAfter)
{
    constexpr int held_for = 60;
    PreviewWindow preview;
    Handovers handovers;  // the run's observer, before the thread that lets it go
    RunThread thread;
    RunOptions options;
    handovers.watch(preview.begin_run(options), {1, 1 + held_for});
    thread.start_run(dir_ + "/walk.avi", options, handovers, [&] { handovers.release(); });

    // The first composite opens the window while the run waits for the test.
    ASSERT_TRUE(wait_until([&] { return preview.isVisible() && preview.windowHandle()->isExposed(); }));
    const int lines_before = handovers.lines;
    handovers.resume();
    EXPECT_TRUE(handovers.wait_for(1 + held_for)) << handovers.count() << " composites handed over";
    EXPECT_GE(handovers.lines - lines_before, held_for);

    // The run waits after its last composite: that one is shown once the window takes it.
    const cv::Mat newest = handovers.latest();
    cv::Mat shown;
    EXPECT_TRUE(wait_until([&] {
        shown = window_shot(display_->name(), preview.winId(), dir_ + "/screen.png");
        return shown.size() == newest.size() && cv::norm(shown, newest, cv::NORM_INF) == 0;
    })) << "shown " << shown.size() << ", the newest " << newest.size();
    EXPECT_TRUE(stop(thread, handovers));
    preview.end_run();
    EXPECT_FALSE(preview.isVisible());
    EXPECT_TRUE(thread.outcome().report.stopped_early);
}

// The window goes while the run goes on handing composites over: the run finds nobody to
// hand them to, carries on and ends as asked, both files whole.
TEST_F(PreviewPace, AWindowThatGoesDuringTheRunLeavesItUnharmed)
{
    auto preview = std::make_unique<PreviewWindow>();
    Handovers handovers;
    RunThread thread;
    RunOptions options;
    handovers.watch(preview->begin_run(options), {1, 41});
    thread.start_run(dir_ + "/walk.avi", options, handovers, [&] { handovers.release(); });
    ASSERT_TRUE(wait_until([&] { return preview->isVisible(); }));

    preview.reset();
    handovers.resume();
    // Window events handled meanwhile: any take asked for went with the window.
    EXPECT_TRUE(wait_until([&] { return handovers.count() >= 41; }));
    EXPECT_TRUE(stop(thread, handovers));
    EXPECT_EQ(RunOutcome::done, thread.outcome().kind) << thread.outcome().failure;
    EXPECT_TRUE(thread.outcome().report.stopped_early);
    EXPECT_EQ(probe_video(dir_ + "/walk_vornel.mov").frames, thread.outcome().report.progress.frames_kept);
}
