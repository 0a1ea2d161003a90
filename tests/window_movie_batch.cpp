// The batch's rules without a window: movies run in turn with the real trail run on
// movies the tests make, each outcome becomes its movie's line, a later movie's
// results replace an earlier's of the same name, Stop skips the rest, a close abandons
// the run, and no run starts before the files it may replace are let go. And the run's
// thread, which goes away safely while its run waits to hand over a frame.

#include "movie_batch.hpp"
#include "run_thread.hpp"
#include "test_movies.hpp"
#include "trail_frames.hpp"

#include <QApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {

// How long the batch's signals are waited for before a test gives up: whole runs.
constexpr int patience_ms = 120000;

// What a batch told, in order, as one line each: "started 0", "done walk.avi: ...".
struct Told {
    explicit Told(MovieBatch& batch)
    {
        QObject::connect(&batch, &MovieBatch::movie_started, [this](int i) { events << "started " + QString::number(i); });
        QObject::connect(&batch, &MovieBatch::movie_finished, [this](int i) { events << "finished " + QString::number(i); });
        QObject::connect(&batch, &MovieBatch::movie_done,
                         [this](const QString& line, const QStringList& warnings, bool failed) {
                             events << "done " + line + (failed ? " (failed)" : "")
                                           + (warnings.isEmpty() ? "" : " (warned)");
                         });
        QObject::connect(&batch, &MovieBatch::runs_finished, [this] { events << "all done"; });
        QObject::connect(&batch, &MovieBatch::line_changed,
                         [this](int i, const QString& state) { lines[i] = state; });
    }
    bool all_done() const { return !events.isEmpty() && events.back() == "all done"; }

    QStringList events;
    std::map<int, QString> lines;  // each movie's latest line, as told
};

class BatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_work_dir(std::string("window_batch_") + test->name());
    }

    QString movie(const std::string& name, int frames = 30)
    {
        const std::string path = dir_ + "/" + name;
        write_lossless_movie(path, moving_square_frames(frames));
        return QString::fromStdString(path);
    }
    QString in_dir(const std::string& name) const { return QString::fromStdString(dir_ + "/" + name); }

    std::string dir_;
};

}  // namespace

TEST_F(BatchTest, MoviesRunInTurnAndEachOutcomeBecomesItsLineAndResults)
{
    const QString walk = movie("walk.avi"), short_movie = movie("short.avi", 10), other = movie("other.avi");
    MovieBatch batch;
    Told told(batch);
    batch.run({walk, short_movie, in_dir("missing.avi"), other});
    EXPECT_TRUE(batch.under_way());
    testing::internal::CaptureStdout();
    const bool over = QTest::qWaitFor([&] { return told.all_done(); }, patience_ms);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(over);
    EXPECT_FALSE(batch.under_way());
    EXPECT_EQ(-1, batch.running_index());

    const QStringList expected = {
        "started 0", "finished 0", "done walk.avi: done, kept 13 of 30 frames",
        "started 1", "finished 1",
        "done short.avi: failed: only 10 frames; a run needs at least 18 (a probe frame, 16 frames for the "
        "background and one to compose) (failed)",
        "started 2", "finished 2", "done missing.avi: failed: no such file (failed)",
        "started 3", "finished 3", "done other.avi: done, kept 13 of 30 frames",
        "all done",
    };
    EXPECT_EQ(expected.join('\n').toStdString(), told.events.join('\n').toStdString());

    const std::deque<BatchMovie>& movies = batch.movies();
    ASSERT_EQ(4u, movies.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(movies[i].state, told.lines.at(i)) << i;
    const struct {
        int index;
        const char* video;  // nullptr where it made nothing
        const char* status_start;
    } results[] = {
        {0, "walk_vornel.mov", "Generated\n"},
        {1, nullptr, "Failed: short.avi\n"},
        {2, nullptr, "Failed: missing.avi\n"},
        {3, "other_vornel.mov", "Generated\n"},
    };
    for (const auto& [index, video, status_start] : results) {
        SCOPED_TRACE(index);
        const BatchMovie& run = movies[index];
        EXPECT_TRUE(run.status.startsWith(status_start)) << run.status.toStdString();
        EXPECT_FALSE(run.activity.running);
        if (!video) {
            EXPECT_EQ("", run.video);
            EXPECT_EQ(nullptr, run.stamp);
            EXPECT_FALSE(run.activity.moments && run.stamp);
            continue;
        }
        EXPECT_EQ(in_dir(video), run.video);
        EXPECT_EQ(in_dir(video).replace("_vornel.mov", "_vornel.jpg"), run.still);
        EXPECT_TRUE(run.kept_any);
        ASSERT_NE(nullptr, run.stamp);
        EXPECT_EQ(13, run.stamp->frames);
        EXPECT_EQ(13, run.activity.kept_count());
        EXPECT_TRUE(run.activity.moments);
    }
    EXPECT_EQ(1, batch.exit_status());  // a movie failed
}

TEST_F(BatchTest, ALaterMovieOfTheSameBaseNameReplacesTheEarliersResultsAndBothLinesSaySo)
{
    const QString avi = movie("clip.avi");
    const QString other = in_dir("clip.movie");
    fs::copy_file(avi.toStdString(), other.toStdString());
    MovieBatch batch;
    Told told(batch);
    batch.run({avi, other});
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.all_done(); }, patience_ms));

    const std::deque<BatchMovie>& movies = batch.movies();
    EXPECT_EQ("done, kept 13 of 30 frames; results since replaced by clip.movie's", movies[0].state);
    EXPECT_EQ("done, kept 13 of 30 frames; its results replaced those just made from clip.avi", movies[1].state);
    EXPECT_EQ(movies[0].state, told.lines.at(0));
    EXPECT_EQ(1, movies[0].replaced_by);
    EXPECT_EQ(-1, movies[1].replaced_by);
    EXPECT_FALSE(movies[0].activity.moments);  // its trail video is the later one's now
    EXPECT_TRUE(movies[1].activity.moments);
    EXPECT_EQ(0, batch.exit_status());
}

// Movies handed over while a run goes join the batch and run in turn after it; the
// running movie's entry, which the chart paints from, stays where it was however many
// join. Once stopped or over, the batch takes none.
TEST_F(BatchTest, MoviesHandedOverDuringARunJoinItInTurnAndTheRunningEntryStaysPut)
{
    const QString walk = movie("walk.avi"), second = movie("second.avi");
    MovieBatch batch;
    Told told(batch);
    EXPECT_EQ(-1, batch.append({walk}));  // no batch under way
    batch.run({walk});
    const ActivitySeries* shown = &batch.movies()[0].activity;
    EXPECT_EQ(1, batch.append({second}));
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << in_dir("missing" + std::to_string(i) + ".avi");
    EXPECT_EQ(2, batch.append(many));
    EXPECT_EQ(shown, &batch.movies()[0].activity);
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.events.contains("finished 1"); }, patience_ms));
    batch.stop();
    EXPECT_EQ(-1, batch.append({walk}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.all_done(); }, patience_ms));

    const QStringList done = told.events.filter(QRegularExpression("^done "));
    ASSERT_EQ(202, done.size()) << told.events.join('\n').toStdString();
    EXPECT_EQ("done walk.avi: done, kept 13 of 30 frames", done[0]);
    EXPECT_EQ("done second.avi: done, kept 13 of 30 frames", done[1]);
    // The third may have been under way when Stop came; the rest never ran.
    EXPECT_EQ("done missing199.avi: skipped", done.back());
    EXPECT_TRUE(fs::exists(dir_ + "/second_vornel.mov"));
    EXPECT_EQ(202u, batch.movies().size());
}

// Stop ends the run under way as Esc does, keeping what it made, and skips the rest,
// whether it comes while the run goes or while the files are let go before it.
TEST_F(BatchTest, StopKeepsWhatTheRunMadeAndSkipsTheRest)
{
    write_moving_square_movie(dir_ + "/long.avi", 300);
    const QString long_movie = in_dir("long.avi"), next = movie("next.avi");
    for (const bool during_run : {true, false}) {
        SCOPED_TRACE(during_run ? "during the run" : "while the files are let go");
        fs::remove(dir_ + "/long_vornel.mov");
        fs::remove(dir_ + "/next_vornel.mov");
        std::function<void()> go;
        MovieBatch::Hooks hooks;
        if (!during_run)
            hooks.free_files = [&](std::function<void()> then) { go = std::move(then); };
        MovieBatch batch(std::move(hooks));
        Told told(batch);
        batch.run({long_movie, next});
        batch.stop();
        if (go)
            go();
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.all_done(); }, patience_ms));
        const QStringList lines = told.events.filter(QRegularExpression("^done "));
        ASSERT_EQ(2, lines.size()) << told.events.join('\n').toStdString();
        if (during_run) {
            EXPECT_TRUE(lines[0].startsWith("done long.avi: stopped at 0:00, kept ")) << lines[0].toStdString();
            EXPECT_TRUE(fs::exists(dir_ + "/long_vornel.mov"));
        } else {
            EXPECT_EQ("done long.avi: skipped", lines[0]);
            EXPECT_FALSE(fs::exists(dir_ + "/long_vornel.mov"));
        }
        EXPECT_EQ("done next.avi: skipped", lines[1]);
        EXPECT_FALSE(fs::exists(dir_ + "/next_vornel.mov"));
        EXPECT_EQ(0, batch.exit_status());
    }
}

// A close abandons the run under way with nothing put in place, starts nothing more,
// and takes no new batch.
TEST_F(BatchTest, ACloseAbandonsTheRunAndStartsNothingMore)
{
    write_moving_square_movie(dir_ + "/long.avi", 300);
    const QString long_movie = in_dir("long.avi"), next = movie("next.avi");
    MovieBatch batch;
    Told told(batch);
    batch.run({long_movie, next});
    batch.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.all_done(); }, patience_ms));
    EXPECT_EQ((QStringList{"started 0", "finished 0", "done long.avi: abandoned", "all done"}), told.events);
    EXPECT_TRUE(batch.close_requested());
    EXPECT_EQ(std::set<std::string>({"long.avi", "next.avi"}), files_in(dir_));

    batch.run({next});
    EXPECT_FALSE(batch.under_way());
    EXPECT_EQ(4, told.events.size());
}

// The run starts only once the files it may replace are let go, and the preview's
// hooks come in pairs around each run.
TEST_F(BatchTest, EachRunStartsOnceItsFilesAreLetGoBetweenThePreviewsHooks)
{
    const QString first = movie("first.avi"), second = movie("second.avi");
    std::function<void()> go;
    QStringList hooks_called;
    MovieBatch::Hooks hooks;
    hooks.free_files = [&](std::function<void()> then) {
        hooks_called << "free files";
        go = std::move(then);
    };
    hooks.begin_run = [&](RunOptions&) {
        hooks_called << "begin";
        return std::function<void(const cv::Mat&)>();
    };
    hooks.end_run = [&] { hooks_called << "end"; };
    MovieBatch batch(std::move(hooks));
    Told told(batch);
    const QSignalSpy finished(&batch, &MovieBatch::movie_finished);
    auto* run_thread = batch.findChild<RunThread*>();
    ASSERT_NE(nullptr, run_thread);

    batch.run({first, second});
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(go); }, patience_ms));
        // Asked, not yet answered: the movie is the one under way, its run not begun.
        QApplication::processEvents();
        EXPECT_EQ(index, batch.running_index());
        EXPECT_EQ("running", batch.movies()[index].state);
        EXPECT_FALSE(run_thread->isRunning());
        for (const std::string& name : files_in(dir_))
            EXPECT_FALSE(name.starts_with(index == 0 ? "first_" : "second_") || name.starts_with(".")) << name;
        std::exchange(go, {})();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > index; }, patience_ms));
        EXPECT_EQ(index, finished.back().at(0).toInt());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.all_done(); }, patience_ms));
    EXPECT_EQ((QStringList{"free files", "begin", "end", "free files", "begin", "end"}), hooks_called);
    EXPECT_TRUE(fs::exists(dir_ + "/second_vornel.mov"));
}

// A run blocked handing a kept frame to a caller that takes it only on the window's
// thread (as a preview may): the run's thread goes away, the run let go by the hook
// given with it, without anyone remembering to let it go first.
TEST_F(BatchTest, TheRunsThreadGoesAwayWhileItsRunWaitsOnItsCaller)
{
    write_moving_square_movie(dir_ + "/long.avi", 300);
    // Holds the first kept frame until let go.
    struct Caller : RunObserver {
        void show_kept(const cv::Mat&) override
        {
            std::unique_lock lock(mutex);
            handing_over = true;
            changed.notify_all();
            changed.wait(lock, [&] { return let_go; });
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool handing_over = false, let_go = false;
    } caller;
    {
        RunThread thread;
        RunOptions options;
        options.show_kept = true;
        thread.start_run(dir_ + "/long.avi", options, caller, [&] {
            const std::lock_guard lock(caller.mutex);
            caller.let_go = true;
            caller.changed.notify_all();
        });
        std::unique_lock lock(caller.mutex);
        ASSERT_TRUE(caller.changed.wait_for(lock, std::chrono::seconds(60), [&] { return caller.handing_over; }));
    }
    // Abandoned: nothing put in place, no temporary left.
    EXPECT_EQ(std::set<std::string>({"long.avi"}), files_in(dir_));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
