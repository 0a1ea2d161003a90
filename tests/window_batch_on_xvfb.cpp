// A batch of movies in the chooser as "Open with" starts it, under Xvfb: the preview's
// Esc, the first preview's size, and what a terminal it came from is told.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The size of the window `id` as the X server has it.
cv::Size window_size(const std::string& display, unsigned long id)
{
    const std::string geometry = xdotool(display, {"getwindowgeometry", "--shell", std::to_string(id)});
    cv::Size size;
    const auto at = geometry.find("WIDTH=");
    if (at != std::string::npos)
        std::sscanf(geometry.substr(at).c_str(), "WIDTH=%d\nHEIGHT=%d", &size.width, &size.height);
    return size;
}

class BatchOnXvfb : public testing::Test {
protected:
    // Short, so that the paths the window shows fit on the screen wherever the build is.
    const ReachableWorkDir work_{"b"};
    const std::string dir_ = work_.path();
    XvfbDisplay display_{"1280x1024"};
};

}  // namespace

// Esc in the preview ends the batch as the chooser's Stop does: the movie under way
// keeps what it made, the next is skipped. The first preview of a fresh chooser
// shows the movie at its own size.
TEST_F(BatchOnXvfb, EscInThePreviewStopsTheBatchAndTheFirstPreviewHasTheMoviesSize)
{
    write_lossless_movie(dir_ + "/first.avi", moving_square_frames(2000, {320, 240}));
    write_lossless_movie(dir_ + "/second.avi", moving_square_frames(40));
    const WindowManager manager(display_.name());
    auto program = std::async(std::launch::async, [&] {
        return run_program({"--window", dir_ + "/first.avi", dir_ + "/second.avi"}, on_display(display_.name()));
    });
    const unsigned long chooser = wait_for_window(display_.name(), "Vornel");
    ASSERT_NE(0u, chooser);
    const unsigned long preview = wait_for_window(display_.name(), "append");
    ASSERT_NE(0u, preview);

    // Given a moment to settle, it has the movie's size, not a default one.
    cv::Size size;
    for (int i = 0; i < 50 && size != cv::Size(320, 240); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        size = window_size(display_.name(), preview);
    }
    EXPECT_EQ(cv::Size(320, 240), size);

    xdotool(display_.name(), {"windowactivate", "--sync", std::to_string(preview)});
    xdotool(display_.name(), {"key", "--window", std::to_string(preview), "Escape"});
    for (int i = 0; i < 300 && !fs::exists(dir_ + "/first_vornel.mov"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(dir_ + "/first_vornel.mov"));
    // Time enough for the second movie's whole run, had it been started.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(dir_ + "/second_vornel.mov"));
    EXPECT_LT(probe_video(dir_ + "/first_vornel.mov").frames, 2000 - 17);

    ASSERT_TRUE(request_window_close(display_.name(), chooser));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
}

// Started from a terminal, each movie's outcome is told there too, and a failed movie
// makes the exit status 1.
TEST_F(BatchOnXvfb, FromATerminalEachMoviesOutcomeIsToldAndAFailureEndsWithStatusOne)
{
    write_lossless_movie(dir_ + "/walk.avi", moving_square_frames(40));
    std::vector<std::string> argv = {VORNEL_PROGRAM, "--window", dir_ + "/walk.avi", dir_ + "/missing.avi"};
    std::vector<std::string> env = child_environment(on_display(display_.name()).env);
    const std::vector<char*> argv_list = exec_list(argv), envp = exec_list(env);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execve(argv_list[0], argv_list.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Once both lines are there, the window is closed as a user closes it.
    std::string shown;
    char buffer[4096];
    bool closed = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fd = {terminal, POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, std::size_t(n));
        }
        if (!closed && shown.find("missing.avi: failed") != std::string::npos) {
            const unsigned long window = wait_for_window(display_.name(), "Vornel");
            closed = request_window_close(display_.name(), window);
        }
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(120))
            break;
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(closed) << shown;
    EXPECT_NE(shown.find("vornel: walk.avi: done, kept 23 of 40 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("vornel: missing.avi: failed: no such file"), std::string::npos) << shown;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}
