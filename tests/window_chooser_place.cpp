// The chooser's size and place on the screen, frame and all, with and without a window
// manager: whole on a short scaled screen during a run and after it; where the user put
// it, as it grows and as a batch's lines are chosen; and its first large result shown
// at a size worth judging, then as large as the user makes the window.

#include "batch_list.hpp"
#include "chooser_window.hpp"
#include "desktop_tools.hpp"
#include "result_panel.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"
#include "xvfb_display.hpp"

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Where `window` stands with its frame, once it stands still: the same twice in a row.
cv::Rect settled_frame(const std::string& display, unsigned long window)
{
    cv::Rect frame, before(-1, -1, 0, 0);
    for (int attempt = 0; attempt < 100 && (frame.empty() || frame != before); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        before = std::exchange(frame, frame_on_screen(display, window));
    }
    return frame;
}

// The same for a window of this process, whose events are handled meanwhile.
cv::Rect settled_own_frame(const std::string& display, unsigned long window)
{
    cv::Rect frame, before(-1, -1, 0, 0);
    wait_until([&] {
        before = std::exchange(frame, frame_on_screen(display, window));
        return !frame.empty() && frame == before;
    });
    return frame;
}

// The activity chart's level line, drawn across the whole plot: the longest run of its
// colour along a row of `shot`, in pixels.
int level_line_length(const cv::Mat& shot)
{
    if (shot.empty())
        return 0;
    const cv::Scalar level(43, 130, 217), tolerance = cv::Scalar::all(40);  // BGR
    cv::Mat near;
    cv::inRange(shot, level - tolerance, level + tolerance, near);
    int longest = 0;
    for (int y = 0; y < near.rows; ++y)
        longest = std::max(longest, cv::countNonZero(near.row(y)));
    return longest;
}

// `frame` kept the top-left it had at `placed`, or moved back only as far as the screen's
// right side or foot made it.
testing::AssertionResult kept_its_place(const cv::Rect& frame, cv::Point placed, cv::Size screen)
{
    const bool x = frame.x == placed.x || (frame.x < placed.x && frame.x + frame.width == screen.width);
    const bool y = frame.y == placed.y || (frame.y < placed.y && frame.y + frame.height == screen.height);
    if (x && y)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "placed at " << placed << ", now " << frame;
}

// One 1920x1080 display and one Qt application a process, for the chooser in the test.
const std::string& full_hd_display()
{
    static const XvfbDisplay display("1920x1080");
    static QtOnDisplay qt(display.name());
    return display.name();
}

// The still image's part of the chooser: the label that shows a picture.
QLabel* still_image_of(ChooserWindow& chooser)
{
    auto* panel = chooser.findChild<ResultPanel*>();
    if (!panel)
        return nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    return nullptr;
}

std::string managed_name(const testing::TestParamInfo<bool>& info)
{
    return info.param ? "Openbox" : "NoWindowManager";
}

class ChooserOnAShortScaledScreen : public testing::TestWithParam<bool> {};
class ChooserWhereTheUserPutIt : public testing::TestWithParam<bool> {};

}  // namespace

// A laptop's screen with its desktop scaled: the header gives way so that the run's
// chart and the result to come fit, and the window never leaves the screen, during the
// run or after it.
TEST_P(ChooserOnAShortScaledScreen, StaysWholeOnTheScreenDuringTheRunAndAfterIt)
{
    const bool managed = GetParam();
    const cv::Size screen_size(1366, 768);
    const cv::Rect screen_area({0, 0}, screen_size);
    const XvfbDisplay display("1366x768");
    std::unique_ptr<WindowManager> manager;
    if (managed)
        manager = std::make_unique<WindowManager>(display.name());
    const std::string dir = fresh_work_dir(std::string("window_chooser_place_scaled_") + (managed ? "wm" : "bare"));
    write_moving_square_movie(dir + "/loop.avi", 40, {1920, 1080}, 17, 240, Coding::fast);
    const std::string movie = dir + "/walk.avi";
    auto endless = std::make_unique<EndlessMovie>(dir + "/loop.avi", movie);

    ProgramOptions options = on_display(display.name());
    options.env["QT_SCALE_FACTOR"] = "1.5";
    auto program = std::async(std::launch::async, [&] { return run_program({"--window", movie}, options); });
    const unsigned long chooser = wait_for_window(display.name(), "Vornel");
    const unsigned long preview = wait_for_window(display.name(), "append");
    ASSERT_NE(0u, chooser);
    ASSERT_NE(0u, preview);

    // During the run: looked at once its chart draws, and again once it stands still.
    cv::Mat shot;
    for (int attempt = 0; attempt < 300 && level_line_length(shot) < 100; ++attempt) {
        const cv::Rect frame = frame_on_screen(display.name(), chooser);
        EXPECT_EQ(frame, frame & screen_area) << "during the run";
        shot = window_shot(display.name(), chooser, dir + "/running.png");
    }
    EXPECT_GE(level_line_length(shot), 100) << "no chart during the run";
    const cv::Rect running = settled_frame(display.name(), chooser);
    EXPECT_EQ(running, running & screen_area) << "during the run";
    EXPECT_EQ(std::future_status::timeout, program.wait_for(std::chrono::seconds(0)));

    // Closing the preview ends the run as Esc does, keeping what it made.
    EXPECT_TRUE(request_window_close(display.name(), preview));
    for (int i = 0; i < 1200 && !fs::exists(dir + "/walk_vornel.jpg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(dir + "/walk_vornel.jpg"));
    endless.reset();
    // After the run, laid out for its result: its chart still whole inside the screen.
    cv::Rect after;
    for (int attempt = 0; attempt < 100; ++attempt) {
        after = settled_frame(display.name(), chooser);
        shot = window_shot(display.name(), chooser, dir + "/result.png");
        if (after == (after & screen_area) && level_line_length(shot) >= 100)
            break;
    }
    EXPECT_EQ(after, after & screen_area) << "after the run";
    EXPECT_GE(level_line_length(shot), 100) << "no chart after the run";

    EXPECT_TRUE(request_window_close(display.name(), chooser));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, ChooserOnAShortScaledScreen, testing::Bool(), managed_name);

// Moved by the user, the chooser grows from where it was put, down and to the right,
// during a batch and after it; choosing the batch's lines, the failed one too, never
// makes it shorter.
TEST_P(ChooserWhereTheUserPutIt, KeepsItsTopLeftAndItsHeightAsItsLinesAreChosen)
{
    const bool managed = GetParam();
    const std::string& display = full_hd_display();
    const cv::Size screen(1920, 1080);
    std::unique_ptr<WindowManager> manager;
    if (managed)
        manager = std::make_unique<WindowManager>(display);
    const std::string dir = fresh_work_dir(std::string("window_chooser_place_moved_") + (managed ? "wm" : "bare"));
    write_moving_square_movie(dir + "/wide.avi", 60, {640, 360}, 17, 24, Coding::fast);
    write_moving_square_movie(dir + "/small.avi", 40, {320, 240}, 17, 12, Coding::fast);
    const QStringList movies = {QString::fromStdString(dir + "/wide.avi"), QString::fromStdString(dir + "/missing.avi"),
                                QString::fromStdString(dir + "/small.avi")};

    ChooserWindow chooser(QString::fromStdString(dir));
    bool finished = false;
    QObject::connect(&chooser, &ChooserWindow::runs_finished, [&] { finished = true; });
    chooser.show();
    const unsigned long id = chooser.winId();
    settled_own_frame(display, id);
    xdotool(display, {"windowmove", std::to_string(id), "700", "120"});
    const cv::Rect moved = settled_own_frame(display, id);
    ASSERT_NEAR(700, moved.x, 40) << moved;
    const cv::Point placed = moved.tl();

    chooser.run_movies(movies);
    int looks = 0;
    wait_until([&] {
        const cv::Rect frame = frame_on_screen(display, id);
        ++looks;
        EXPECT_TRUE(kept_its_place(frame, placed, screen)) << "during the batch";
        return finished;
    });
    ASSERT_TRUE(finished);
    cv::Rect frame = settled_own_frame(display, id);
    EXPECT_TRUE(kept_its_place(frame, placed, screen)) << "after the batch, looked at " << looks << " times during it";
    EXPECT_GT(frame.height, moved.height);  // it grew for the batch's list, its chart and its result

    // Each line clicked as a person does, the failed one among them.
    auto* list = chooser.findChild<BatchList*>();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3, list->count());
    for (const int line : {1, 0, 2, 1, 2, 0}) {
        const QPoint at = list->viewport()->mapToGlobal(list->visualItemRect(list->item(line)).center());
        xdotool(display, {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        ASSERT_TRUE(wait_until([&] { return list->currentRow() == line; })) << "line " << line;
        const cv::Rect now = settled_own_frame(display, id);
        EXPECT_GE(now.height, frame.height) << "line " << line << " chosen: " << now << " after " << frame;
        EXPECT_TRUE(kept_its_place(now, placed, screen)) << "line " << line << " chosen";
        frame = now;
    }

    bool closed = false;
    QObject::connect(&chooser, &ChooserWindow::closed, [&] { closed = true; });
    chooser.close();
    EXPECT_TRUE(wait_until([&] { return closed; }));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, ChooserWhereTheUserPutIt, testing::Bool(), managed_name);

namespace {

struct FirstCase {
    const char* name;
    QSize movie;
    QSize least_judged, most_judged;  // the first showing's bounds: half the screen, or its own size
    bool grows;  // a window nearly as large as the screen has room for more of it than the first showing
};

void PrintTo(const FirstCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChooserFirstResult : public testing::TestWithParam<std::tuple<bool, FirstCase>> {};

// What the still image shows once `chooser` stands still at the size the user gave it.
QSize shown_after_resize(const std::string& display, ChooserWindow& chooser, QLabel* image, int width, int height)
{
    xdotool(display, {"windowsize", std::to_string(chooser.winId()), std::to_string(width), std::to_string(height)});
    settled_own_frame(display, chooser.winId());
    return image->pixmap(Qt::ReturnByValue).size();
}

}  // namespace

// A movie's first result shows at up to half the screen each way, within its own size;
// resized by the user, the window gives the picture all the room it has, up to its size.
TEST_P(ChooserFirstResult, ShowsAtHalfTheScreenAndFillsTheRoomTheUserGivesIt)
{
    const auto& [managed, c] = GetParam();
    const std::string& display = full_hd_display();
    std::unique_ptr<WindowManager> manager;
    if (managed)
        manager = std::make_unique<WindowManager>(display);
    const std::string dir =
        fresh_work_dir(std::string("window_chooser_place_first_") + (managed ? "wm_" : "bare_") + c.name);
    write_moving_square_movie(dir + "/first.avi", 30, {c.movie.width(), c.movie.height()}, 17, c.movie.width() / 16,
                              Coding::fast);

    ChooserWindow chooser(QString::fromStdString(dir));
    bool finished = false;
    QObject::connect(&chooser, &ChooserWindow::runs_finished, [&] { finished = true; });
    chooser.show();
    chooser.run_movies_once_placed({QString::fromStdString(dir + "/first.avi")});
    ASSERT_TRUE(wait_until([&] { return finished; }));
    ASSERT_TRUE(chooser.status_line_text().startsWith("Generated")) << chooser.status_line_text().toStdString();
    const cv::Rect first = settled_own_frame(display, chooser.winId());
    EXPECT_EQ(first, first & cv::Rect(0, 0, 1920, 1080));
    QLabel* image = still_image_of(chooser);
    ASSERT_NE(nullptr, image);
    const QSize judged = image->pixmap(Qt::ReturnByValue).size();
    EXPECT_GE(judged.width(), c.least_judged.width()) << "in a window " << first;
    EXPECT_GE(judged.height(), c.least_judged.height()) << "in a window " << first;
    EXPECT_LE(judged.width(), c.most_judged.width());
    EXPECT_LE(judged.height(), c.most_judged.height());

    // Made smaller, then nearly as large as the screen: each time the picture takes the
    // label's whole room in the movie's shape, never past its own size, and the label
    // is as wide as the window lets it be.
    QSize before;
    for (const QSize size : {QSize(700, 700), QSize(1800, 1000)}) {
        const QSize shown = shown_after_resize(display, chooser, image, size.width(), size.height());
        const QSize room = image->size();
        EXPECT_EQ(c.movie.scaled(room.boundedTo(c.movie), Qt::KeepAspectRatio), shown)
            << "in " << room.width() << "x" << room.height() << " of a window " << chooser.width() << "x"
            << chooser.height();
        EXPECT_GE(room.width(), chooser.width() - 40) << "the picture's room in a window " << size.width() << "x"
                                                      << size.height();
        EXPECT_TRUE(before.isEmpty() || shown.width() > before.width() || shown == c.movie)
            << shown.width() << " wide after " << before.width();
        before = shown;
    }
    if (c.grows) {
        EXPECT_GT(before.width(), judged.width() + 100) << "past its first showing";
    }

    bool closed = false;
    QObject::connect(&chooser, &ChooserWindow::closed, [&] { closed = true; });
    chooser.close();
    EXPECT_TRUE(wait_until([&] { return closed; }));
}

INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutAWindowManager, ChooserFirstResult,
    testing::Combine(testing::Bool(),
                     testing::Values(
                         // Half the screen, less what the window's header, chart and frame take of its height.
                         FirstCase{"full_hd", {1920, 1080}, {900, 500}, {960, 540}, false},
                         // Half the screen's width; later, the whole window's.
                         FirstCase{"panorama", {1920, 480}, {900, 225}, {960, 240}, true},
                         // Its own size, never larger.
                         FirstCase{"small", {640, 360}, {640, 360}, {640, 360}, false})),
    [](const testing::TestParamInfo<ChooserFirstResult::ParamType>& info) {
        return std::string(std::get<0>(info.param) ? "Openbox_" : "NoWindowManager_") + std::get<1>(info.param).name;
    });
