// The built program in window mode: without a display, and under a private Xvfb
// driven as a user would, with the mouse and the keyboard through xdotool.

#include "desktop_tools.hpp"
#include "screen_text.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The centre of the chooser's button: the largest patch of its colour (the
// edges of text hold a few pixels of it too); (0, 0) when there is none.
cv::Point button_centre(const cv::Mat& screen)
{
    const cv::Rect button = largest_patch(screen, cv::Scalar(0x99, 0x99, 0x99));
    return button.empty() ? cv::Point(0, 0) : cv::Point(button.x + button.width / 2, button.y + button.height / 2);
}

// The program started from a terminal of its own, as from a shell: it is the terminal's
// foreground process, its standard output and error are the terminal, and what it
// writes there is read as it goes, so that it never waits on a full terminal.
class ProgramOnTerminal {
public:
    ProgramOnTerminal(const std::vector<std::string>& args, const ProgramOptions& options)
    {
        std::vector<std::string> argv = {VORNEL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = child_environment(options.env);
        const std::vector<char*> argv_list = exec_list(argv), envp = exec_list(env);
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(argv_list[0], argv_list.data(), envp.data());
            _exit(127);
        }
        if (pid_ > 0)
            reader_ = std::thread([this] { read_until_closed(); });
    }
    ~ProgramOnTerminal()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (terminal_ >= 0)
            close(terminal_);
    }
    ProgramOnTerminal(const ProgramOnTerminal&) = delete;
    ProgramOnTerminal& operator=(const ProgramOnTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    // What a person types: the terminal turns ^C into SIGINT for its foreground processes.
    bool type(const std::string& keys) const
    {
        return write(terminal_, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    // The exit status, 128 + N where signal N ended it; -1 where it didn't end in time.
    int wait(std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    // Everything it wrote on the terminal; whole once it has ended.
    std::string shown()
    {
        if (status_ >= 0 && reader_.joinable())
            reader_.join();
        const std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void read_until_closed()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(terminal_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // EIO once the program has gone
            const std::lock_guard lock(mutex_);
            shown_.append(buffer, std::size_t(n));
        }
    }

    int terminal_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string shown_;
};

}  // namespace

TEST(WindowModeWithoutDisplay, SaysSoOnceAndEndsWithStatusTwo)
{
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.mp4", "b.mp4"}};
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        ProgramOptions options;
        options.env = {{"QT_QPA_PLATFORM", std::nullopt}};
        const ProgramResult result = run_program(args, options);
        EXPECT_EQ(2, result.exit_status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        EXPECT_NE(std::string::npos, result.err.find("needs a display")) << result.err;
        EXPECT_NE(std::string::npos, result.err.find("command line")) << result.err;
    }
}


class WindowModeOnXvfb : public testing::Test {
protected:
    void TearDown() override { end_program(); }

    // A test that ends early must not leave the program waiting for its timeout.
    void end_program()
    {
        if (program_.valid() && !ended()) {
            const std::string pid = xdotool(x(), {"search", "--name", "^Vornel$", "getwindowpid"});
            if (!pid.empty())
                kill(std::stoi(pid), SIGKILL);
        }
    }

    const std::string& x() const { return display_.name(); }

    bool ended() const { return program_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Starts the program in window mode and waits for its window.
    void start(const std::vector<std::string>& args)
    {
        program_ = std::async(std::launch::async, [this, args] { return run_program(args, on_display(x())); });
        window_ = wait_for_window(x(), "Vornel");
    }

    // Presses the window's button with the mouse once it shows, and picks `movie`
    // in the dialog by typing its path.
    void choose(const std::string& movie)
    {
        cv::Point button;
        for (int attempt = 0; attempt < 300 && button == cv::Point(0, 0) && !ended(); ++attempt) {
            button = button_centre(screenshot(x(), dir_ + "/screen.png"));
            if (button == cv::Point(0, 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(cv::Point(0, 0), button);
        xdotool(x(), {"mousemove", std::to_string(button.x), std::to_string(button.y), "click", "1"});

        const unsigned long dialog = wait_for_window(x(), "Select movie file");
        ASSERT_NE(0u, dialog);
        ASSERT_TRUE(enter_in_file_dialog(x(), dialog, movie));
    }

    // Starts a run on a movie without end, so that it is still going whenever the test
    // interrupts it, once the preview shows.
    void start_long_run()
    {
        write_moving_square_movie(dir_ + "/loop.avi", 40, {64, 48}, 17, 2, Coding::fast);
        endless_ = std::make_unique<EndlessMovie>(dir_ + "/loop.avi", dir_ + "/walk.avi");
        start({});
        ASSERT_NE(0u, window_);
        ASSERT_NO_FATAL_FAILURE(choose(dir_ + "/walk.avi"));
        ASSERT_NE(0u, wait_for_window(x(), "append"));
    }

    void expect_complete_outputs_of_a_run_ended_early() const
    {
        const std::vector<cv::Mat> frames = read_movie(dir_ + "/walk_vornel.mov");
        EXPECT_FALSE(frames.empty());
        EXPECT_EQ(cv::Size(64, 48), cv::imread(dir_ + "/walk_vornel.jpg").size());
    }

    // Short, so that the path in the status line fits on the screen wherever the build is.
    const ReachableWorkDir work_{"w"};
    const std::string dir_ = work_.path();
    XvfbDisplay display_;
    std::unique_ptr<EndlessMovie> endless_;  // outlives the program that reads it
    std::future<ProgramResult> program_;
    unsigned long window_ = 0;
};

TEST_F(WindowModeOnXvfb, PickedMovieIsProcessedAndReportedThenClosingEndsTheProgram)
{
    const std::string walk = dir_ + "/walk.avi";
    write_lossless_movie(walk, moving_square_frames(40));
    for (const char* ignored : {"/first.avi", "/second.avi"})
        write_lossless_movie(dir_ + ignored, moving_square_frames(20));
    // Two arguments open the window too, and are not processed.
    start({dir_ + "/first.avi", dir_ + "/second.avi"});
    ASSERT_NE(0u, window_);

    // Qt on the same display draws the status line as the window should.
    const QtOnDisplay qt(x());

    ASSERT_NO_FATAL_FAILURE(choose(walk));
    const QString video = QString::fromStdString(dir_ + "/walk_vornel.mov");
    const cv::Mat generated = status_line_showing("Generated\n" + video);
    bool reported = false;
    for (int attempt = 0; attempt < 600 && !reported && !ended(); ++attempt) {
        reported = shows(screenshot(x(), dir_ + "/screen.png"), generated);
        if (!reported)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reported);

    ASSERT_TRUE(request_window_close(x(), window_));
    const ProgramResult result = program_.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    EXPECT_FALSE(result.out.empty());
    const std::vector<cv::Mat> frames = read_movie(dir_ + "/walk_vornel.mov");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(cv::Size(64, 48), frames[0].size());
    EXPECT_EQ(cv::Size(64, 48), cv::imread(dir_ + "/walk_vornel.jpg").size());
    for (const char* name : {"first_vornel.mov", "first_vornel.jpg", "second_vornel.mov", "second_vornel.jpg"})
        EXPECT_FALSE(fs::exists(dir_ + "/" + name)) << name;
}

TEST_F(WindowModeOnXvfb, ClosingDuringARunAbandonsItThenEndsTheProgramQuietly)
{
    ASSERT_NO_FATAL_FAILURE(start_long_run());
    ASSERT_TRUE(request_window_close(x(), window_));
    const ProgramResult result = program_.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    // No word from the libraries as the windows go.
    EXPECT_EQ("", result.err);
    // Nothing is put in place, and the temporaries go.
    EXPECT_EQ((std::set<std::string>{"loop.avi", "screen.png", "walk.avi"}), files_in(dir_));
}

TEST_F(WindowModeOnXvfb, CtrlCDuringARunFinishesTheFilesThenEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(start_long_run());
    const std::string pid = xdotool(x(), {"getwindowpid", std::to_string(window_)});
    ASSERT_FALSE(pid.empty());
    kill(std::stoi(pid), SIGINT);
    const ProgramResult result = program_.get();
    EXPECT_EQ(128 + SIGINT, result.exit_status) << result.err;
    expect_complete_outputs_of_a_run_ended_early();
}

// Ctrl+C typed in the terminal the window came from ends the run under way as Esc does,
// and then the program; every movie of the choice is told there first, the ones it never
// reached as skipped, as Esc tells them.
TEST_F(WindowModeOnXvfb, CtrlCInItsTerminalTellsEveryMovieThenEndsTheProgram)
{
    write_moving_square_movie(dir_ + "/loop.avi", 40, {64, 48}, 17, 2, Coding::fast);
    endless_ = std::make_unique<EndlessMovie>(dir_ + "/loop.avi", dir_ + "/walk.avi");
    write_lossless_movie(dir_ + "/next.avi", moving_square_frames(30));
    ProgramOnTerminal program({"--window", dir_ + "/walk.avi", dir_ + "/next.avi"}, on_display(x()));
    ASSERT_TRUE(program.started());
    // The preview shows the first kept frame: the run is under way, its outputs open.
    ASSERT_NE(0u, wait_for_window(x(), "append")) << program.shown();
    ASSERT_TRUE(program.type("\x03"));
    EXPECT_EQ(128 + SIGINT, program.wait(std::chrono::seconds(90))) << program.shown();
    const std::string shown = program.shown();
    const std::size_t stopped = shown.find("vornel: walk.avi: stopped at ");
    const std::size_t skipped = shown.find("vornel: next.avi: skipped\r\n");
    EXPECT_NE(std::string::npos, stopped) << shown;
    EXPECT_NE(std::string::npos, skipped) << shown;
    EXPECT_LT(stopped, skipped) << shown;
    expect_complete_outputs_of_a_run_ended_early();
    EXPECT_FALSE(fs::exists(dir_ + "/next_vornel.mov"));
}

// How a test closes the chooser window.
enum class CloseBy { close_box, ctrl_q };

void PrintTo(CloseBy by, std::ostream* out)
{
    *out << (by == CloseBy::close_box ? "the close box" : "Ctrl+Q");
}

// A run through a long quiet stretch: an endless still movie that ffmpeg streams into
// a pipe at its own frame rate. Every frame is rejected, so no preview shows, and the
// run goes on until the window is closed.
class WindowModeQuietStretchOnXvfb : public WindowModeOnXvfb, public testing::WithParamInterface<CloseBy> {
protected:
    void TearDown() override
    {
        end_program();
        // Opening the pipe for reading lets a feeder still waiting for the program go.
        if (feeder_.valid() && !movie_.empty()) {
            const int fd = open(movie_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            feeder_.wait();
        }
        WindowModeOnXvfb::TearDown();
    }

    void start_feeding(const std::string& movie)
    {
        movie_ = movie;
        ASSERT_EQ(0, mkfifo(movie.c_str(), 0600));
        feeder_ = std::async(std::launch::async, [movie] {
            ProgramOptions options;
            options.timeout_seconds = 150;
            return run_command({"/usr/bin/env", "ffmpeg", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                                "color=c=gray:s=320x240:r=30", "-c:v", "ffv1", "-f", "avi", "-y", movie},
                               options);
        });
    }

    std::string movie_;
    std::future<ProgramResult> feeder_;
};

TEST_P(WindowModeQuietStretchOnXvfb, StatusLineFollowsTheRunAndClosingAbandonsIt)
{
    ASSERT_NO_FATAL_FAILURE(start_feeding(dir_ + "/still.avi"));
    write_file(dir_ + "/still_vornel.mov", "earlier video");
    write_file(dir_ + "/still_vornel.jpg", "earlier image");
    start({});
    ASSERT_NE(0u, window_);
    const QtOnDisplay qt(x());
    ASSERT_NO_FATAL_FAILURE(choose(dir_ + "/still.avi"));

    // The status line names the movie while the run lasts, and what is below the
    // name, how far the run is, changes as it goes: the window repaints.
    const cv::Mat running = status_line_showing("Processing still.avi");
    cv::Mat first_progress;
    bool progressed = false;
    for (int attempt = 0; attempt < 600 && !progressed && !ended(); ++attempt) {
        const cv::Mat screen = screenshot(x(), dir_ + "/screen.png");
        const cv::Point at = where_shown(screen, running);
        if (at.y >= 0 && at.y + 3 * running.rows <= screen.rows) {
            const cv::Mat progress = screen.rowRange(at.y + running.rows, at.y + 3 * running.rows).clone();
            if (first_progress.empty())
                first_progress = progress;
            else
                progressed = cv::norm(progress, first_progress, cv::NORM_INF) > 0;
        }
        if (!progressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(first_progress.empty());
    EXPECT_TRUE(progressed);
    ASSERT_FALSE(ended());

    if (GetParam() == CloseBy::close_box) {
        ASSERT_TRUE(request_window_close(x(), window_));
    } else {
        xdotool(x(), {"windowfocus", "--sync", std::to_string(window_)});
        xdotool(x(), {"key", "ctrl+q"});
    }
    // The movie never ends: the program ends because the close abandoned the run,
    // which leaves the earlier outputs as they were.
    const ProgramResult result = program_.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("earlier video", read_file(dir_ + "/still_vornel.mov"));
    EXPECT_EQ("earlier image", read_file(dir_ + "/still_vornel.jpg"));
    EXPECT_EQ((std::set<std::string>{"screen.png", "still.avi", "still_vornel.jpg", "still_vornel.mov"}), files_in(dir_));
}

INSTANTIATE_TEST_SUITE_P(CloseBoxOrCtrlQ, WindowModeQuietStretchOnXvfb, testing::Values(CloseBy::close_box, CloseBy::ctrl_q),
                         [](const testing::TestParamInfo<CloseBy>& info) {
                             return std::string(info.param == CloseBy::close_box ? "CloseBox" : "CtrlQ");
                         });

