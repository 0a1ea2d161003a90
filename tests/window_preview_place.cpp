// Where the preview lands on the screen, frame and all, with and without a window
// manager: whole inside the screen, and beside the chooser where there is room.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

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
                                     Case{"screen_sized_from_the_chooser", {1280, 800}, {1280, 720}, true},
                                     Case{"larger_than_the_screen_from_the_chooser", {1920, 1080}, {1920, 1080}, true},
                                     Case{"screen_sized_from_the_command_line", {1280, 800}, {1280, 720}, false})),
    [](const testing::TestParamInfo<PreviewPlace::ParamType>& info) {
        return std::string(std::get<0>(info.param) ? "Openbox_" : "NoWindowManager_") + std::get<1>(info.param).name;
    });
