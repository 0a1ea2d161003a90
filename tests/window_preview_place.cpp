// Where the preview lands on the screen, frame and all, with and without a window
// manager: whole inside the screen, and beside the chooser where there is room.

#include "chooser_window.hpp"
#include "desktop_tools.hpp"
#include "preview_window.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"
#include "xvfb_display.hpp"

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    cv::Size screen;
    cv::Size movie;
    bool chooser;  // run from the chooser, else from the command line
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// With openbox, or with no window manager at all.
class PreviewPlace : public testing::TestWithParam<std::tuple<bool, Case>> {};

}  // namespace

TEST_P(PreviewPlace, WholeInsideTheScreenAndBesideTheChooserWhereThereIsRoom)
{
    const auto& [managed, c] = GetParam();
    const XvfbDisplay display(std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height));
    const cv::Rect screen_area({0, 0}, c.screen);
    std::unique_ptr<WindowManager> manager;
    if (managed)
        manager = std::make_unique<WindowManager>(display.name());
    const std::string dir = fresh_work_dir(std::string("window_preview_place_") + (managed ? "wm_" : "") + c.name);
    // The preview stays while the test looks: the movie has no end, and the test ends
    // its run. The square jumps far enough from the first frame on to be kept at once.
    write_moving_square_movie(dir + "/loop.avi", 40, c.movie, 17, c.movie.width / 8, Coding::fast);
    const std::string movie = dir + "/walk.avi";
    const EndlessMovie endless(dir + "/loop.avi", movie);

    const std::vector<std::string> args = c.chooser ? std::vector<std::string>{"--window", movie}
                                                    : std::vector<std::string>{movie};
    auto program = std::async(std::launch::async, [&] { return run_program(args, on_display(display.name())); });
    const unsigned long chooser = c.chooser ? wait_for_window(display.name(), "Vornel") : 0;
    const unsigned long preview = wait_for_window(display.name(), "append");
    ASSERT_NE(0u, preview);
    // Framed and placed: the same place twice in a row.
    cv::Rect frame = frame_on_screen(display.name(), preview), before;
    for (int attempt = 0; attempt < 50 && frame != before; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        before = frame;
        frame = frame_on_screen(display.name(), preview);
    }
    EXPECT_EQ(frame, frame & screen_area) << frame;
    if (c.chooser) {
        // Scaled to the room beside the chooser, the preview never covers it, however
        // large the movie; and it keeps the movie's shape.
        const cv::Rect beside = frame_on_screen(display.name(), chooser);
        EXPECT_TRUE((frame & beside).empty()) << frame << " and " << beside;
        const cv::Rect inner = window_on_screen(display.name(), preview);
        EXPECT_GT(inner.width, 100);
        EXPECT_NEAR(double(c.movie.width) / c.movie.height, double(inner.width) / inner.height, 0.02);
    }
    // Looked at during the run: the closes below end it, the chooser's abandoning it,
    // the preview's ending it as Esc does.
    EXPECT_EQ(std::future_status::timeout, program.wait_for(std::chrono::seconds(0)));
    EXPECT_TRUE(request_window_close(display.name(), c.chooser ? chooser : preview));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutAWindowManager, PreviewPlace,
    testing::Combine(testing::Bool(),
                     testing::Values(Case{"small_from_the_chooser", {1600, 900}, {320, 240}, true},
                                     // Beside the chooser's right side to within a few pixels, where a
                                     // frame that no window manager draws must not be counted in.
                                     Case{"close_fit_from_the_chooser", {1280, 1024}, {768, 576}, true},
                                     Case{"screen_sized_from_the_chooser", {1280, 800}, {1280, 720}, true},
                                     Case{"larger_than_the_screen_from_the_chooser", {1920, 1080}, {1920, 1080}, true},
                                     Case{"screen_sized_from_the_command_line", {1280, 800}, {1280, 720}, false})),
    [](const testing::TestParamInfo<PreviewPlace::ParamType>& info) {
        return std::string(std::get<0>(info.param) ? "Openbox_" : "NoWindowManager_") + std::get<1>(info.param).name;
    });

namespace {

// Where `window` stands with its frame, once it stands still: the same twice in a row.
cv::Rect settled_frame(const std::string& display, unsigned long window)
{
    cv::Rect frame, before(-1, -1, 0, 0);
    wait_until([&] {
        before = std::exchange(frame, frame_on_screen(display, window));
        return !frame.empty() && frame == before;
    });
    return frame;
}

// The preview of this process, once it shows; nullptr if it never does.
QWidget* shown_preview()
{
    QWidget* found = nullptr;
    wait_until([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowTitle() == preview_title && window->isVisible())
                found = window;
        return found != nullptr;
    });
    return found;
}

class PreviewBesideAMovedChooser : public testing::TestWithParam<bool> {};

}  // namespace

// The user moves and resizes the chooser as the next run begins: the preview of that
// run stands beside the chooser where it is when the preview opens, never over it and
// whole on the screen, shrunk to the room left there.
TEST_P(PreviewBesideAMovedChooser, StandsBesideTheChooserWhereItIsNow)
{
    const bool managed = GetParam();
    // One display and one Qt application a process; the window manager a test's own.
    static const XvfbDisplay display("1280x1024");
    static QtOnDisplay qt(display.name());
    const cv::Rect screen_area(0, 0, 1280, 1024);
    std::unique_ptr<WindowManager> manager;
    if (managed)
        manager = std::make_unique<WindowManager>(display.name());
    const std::string dir = fresh_work_dir(std::string("window_preview_moved_chooser_") + (managed ? "wm" : "bare"));
    write_lossless_movie(dir + "/first.avi", moving_square_frames(40, {320, 240}, 17, 20));
    write_moving_square_movie(dir + "/loop.avi", 40, {768, 576}, 17, 96, Coding::fast);
    const EndlessMovie endless(dir + "/loop.avi", dir + "/walk.avi");

    ChooserWindow chooser(QString::fromStdString(dir));
    bool finished = false;
    QObject::connect(&chooser, &ChooserWindow::runs_finished, [&] { finished = true; });
    chooser.show();
    chooser.run_movies_once_placed({QString::fromStdString(dir + "/first.avi")});
    QWidget* preview = shown_preview();
    ASSERT_NE(preview, nullptr);
    const cv::Rect first_place = settled_frame(display.name(), preview->winId());
    EXPECT_TRUE((first_place & settled_frame(display.name(), chooser.winId())).empty());
    ASSERT_TRUE(wait_until([&] { return finished; }));
    ASSERT_TRUE(chooser.status_line_text().startsWith("Generated")) << chooser.status_line_text().toStdString();

    // The next run begins, and as it reads its first frames the user narrows the chooser
    // and takes it over where the first preview stood, its foot near the screen's.
    finished = false;
    chooser.run_movies({QString::fromStdString(dir + "/walk.avi")});
    chooser.resize(560, 600);
    const QSize outer = chooser.frameGeometry().size();
    chooser.move(1280 - outer.width() - 30, 1024 - outer.height() - 10);
    preview = shown_preview();
    ASSERT_NE(preview, nullptr);
    const cv::Rect place = settled_frame(display.name(), preview->winId());
    const cv::Rect beside = settled_frame(display.name(), chooser.winId());
    EXPECT_TRUE((place & beside).empty()) << place << " over " << beside;
    const cv::Rect inner = window_on_screen(display.name(), preview->winId());
    EXPECT_EQ(place, place & screen_area) << place << ", the window itself " << inner;
    EXPECT_GT(inner.width, 300);
    EXPECT_NEAR(768.0 / 576, double(inner.width) / inner.height, 0.02);

    // Closed during its run, the chooser abandons it.
    bool closed = false;
    QObject::connect(&chooser, &ChooserWindow::closed, [&] { closed = true; });
    chooser.close();
    EXPECT_TRUE(wait_until([&] { return closed; }));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, PreviewBesideAMovedChooser, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Openbox" : "NoWindowManager";
                         });
