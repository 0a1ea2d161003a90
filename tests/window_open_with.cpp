// What a person sees who opens movies with Vornel from a file manager or the menu:
// the desktop entry's own command on a private Xvfb, the chooser showing each run
// and its result or failure; and the chooser's button under a real pointer.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The desktop entry's command line for `files`, as a file manager runs it (%F: the
// files, each its own argument), with the built program for "vornel".
std::vector<std::string> desktop_entry_command(const std::vector<std::string>& files)
{
    std::ifstream entry(VORNEL_SOURCE_DIR "/packaging/vornel.desktop");
    std::string line, exec;
    while (std::getline(entry, line))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    std::vector<std::string> command;
    std::istringstream words(exec);
    for (std::string word; words >> word;) {
        if (word == "%F")
            command.insert(command.end(), files.begin(), files.end());
        else
            command.push_back(word);
    }
    return command;
}

class OpenWithOnXvfb : public testing::Test {
protected:

    void TearDown() override
    {
        if (program_.valid() && program_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            const std::string pid = xdotool(x(), {"search", "--name", "^Vornel$", "getwindowpid"});
            if (!pid.empty())
                kill(std::stoi(pid), SIGKILL);
        }
        fs::remove_all(dir_);
    }

    const std::string& x() const { return display_.name(); }

    // Starts the program with `args` (after its name) and waits for the chooser.
    unsigned long start(const std::vector<std::string>& args)
    {
        program_ = std::async(std::launch::async, [this, args] { return run_program(args, on_display(x())); });
        return wait_for_window(x(), "Vornel");
    }

    // Takes screenshots until `seen` holds of one; false if none does for a long while.
    template <typename Seen>
    bool until_screen(Seen seen)
    {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (seen(screenshot(x(), dir_ + "/screen.png")))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Short, so that the paths the window shows fit on the screen wherever the build is.
    const ReachableWorkDir work_{"o"};
    const std::string dir_ = work_.path();
    XvfbDisplay display_;
    std::future<ProgramResult> program_;
};

}  // namespace

TEST_F(OpenWithOnXvfb, TheDesktopEntrysCommandShowsEachRunAndItsResultOrFailureInTheWindow)
{
    write_lossless_movie(dir_ + "/walk.avi", moving_square_frames(40));
    write_lossless_movie(dir_ + "/short.avi", moving_square_frames(10));
    const std::vector<std::string> command = desktop_entry_command({dir_ + "/walk.avi", dir_ + "/short.avi"});
    ASSERT_EQ("vornel", command.at(0));
    const unsigned long window = start({command.begin() + 1, command.end()});
    ASSERT_NE(0u, window);
    const QtOnDisplay qt(x());

    // The last movie's failure, named, in the status line, and no earlier result with it.
    // Wrapped to the window's width less its margins, as the window wraps it.
    const cv::Mat failed = status_line_showing("Failed: short.avi\nonly 10 frames; a run needs at least 18 (a probe "
                                               "frame, 16 frames for the background and one to compose)",
                                               500 - 2 * 8);
    cv::Mat still;
    EXPECT_TRUE(until_screen([&](const cv::Mat& screen) {
        if (still.empty())
            still = cv::imread(dir_ + "/walk_vornel.jpg");
        return !still.empty() && shows(screen, failed) && !shows(screen, still);
    }));
    // The first movie's line, reached with Tab and the arrow key up: its still image, as
    // it was written, with its run's result above it.
    xdotool(x(), {"windowfocus", "--sync", std::to_string(window)});
    xdotool(x(), {"key", "Tab", "Up"});
    const cv::Mat generated = status_line_showing("Generated\n" + QString::fromStdString(dir_ + "/walk_vornel.mov"));
    EXPECT_TRUE(until_screen([&](const cv::Mat& screen) { return shows(screen, generated) && shows(screen, still); }));

    // The window stays until the person closes it.
    EXPECT_EQ(std::future_status::timeout, program_.wait_for(std::chrono::seconds(0)));
    ASSERT_TRUE(request_window_close(x(), window));
    const ProgramResult result = program_.get();
    EXPECT_EQ(1, result.exit_status) << result.err;  // one of its movies failed
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(fs::exists(dir_ + "/walk_vornel.mov"));
    EXPECT_FALSE(fs::exists(dir_ + "/short_vornel.mov"));
}

TEST_F(OpenWithOnXvfb, FromTheMenuWithoutMoviesItIsTheChooser)
{
    const std::vector<std::string> command = desktop_entry_command({});
    const unsigned long window = start({command.begin() + 1, command.end()});
    ASSERT_NE(0u, window);
    const QtOnDisplay qt(x());
    EXPECT_TRUE(until_screen([&](const cv::Mat& screen) { return shows(screen, status_line_showing("-")); }));
    ASSERT_TRUE(request_window_close(x(), window));
    const ProgramResult result = program_.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ("", result.out);
}

// The flat grey button turns lighter under the pointer, and back when it leaves.
TEST_F(OpenWithOnXvfb, TheChoosersButtonShowsThePointerOverIt)
{
    ASSERT_NE(0u, start({}));
    const cv::Scalar grey(0x99, 0x99, 0x99), lighter(0xb3, 0xb3, 0xb3);
    cv::Rect button;
    ASSERT_TRUE(until_screen([&](const cv::Mat& screen) {
        button = largest_patch(screen, grey);
        return button.area() > 1000;
    }));
    const cv::Point centre = (button.tl() + button.br()) / 2;
    xdotool(x(), {"mousemove", std::to_string(centre.x), std::to_string(centre.y)});
    EXPECT_TRUE(until_screen([&](const cv::Mat& screen) { return largest_patch(screen, lighter).contains(centre); }));
    xdotool(x(), {"mousemove", std::to_string(centre.x), std::to_string(button.br().y + 200)});
    EXPECT_TRUE(until_screen([&](const cv::Mat& screen) { return largest_patch(screen, grey).contains(centre); }));
}
