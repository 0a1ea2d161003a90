// A batch of movies in the chooser as "Open with" starts it, under Xvfb and from a
// terminal of its own: the preview's Esc, the first preview's size, and what the
// terminal is told of each movie.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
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

// The program started with `args` on `display`, its standard error (and output) a
// terminal of its own: what a person at that terminal is told.
class OnTerminal {
public:
    OnTerminal(std::vector<std::string> args, const std::string& display)
    {
        args.insert(args.begin(), VORNEL_PROGRAM);
        std::vector<std::string> env = child_environment(on_display(display).env);
        const std::vector<char*> argv = exec_list(args), envp = exec_list(env);
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~OnTerminal()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0)
            close(terminal_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Reads what the terminal is told until it holds `part`, the program ends, or
    // `seconds` pass; whether it holds `part`.
    bool read_until(const std::string& part, int seconds = 120)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (shown_.find(part) == std::string::npos && open_ && std::chrono::steady_clock::now() < until)
            read_some();
        return shown_.find(part) != std::string::npos;
    }

    // Reads on until the program ends; its exit status, or -1 where it did not exit
    // within two minutes or was ended by a signal.
    int wait()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (open_ && std::chrono::steady_clock::now() < until)
            read_some();
        int status = 0;
        if (waitpid(pid_, &status, open_ ? WNOHANG : 0) != pid_)
            return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& shown() const { return shown_; }
    bool started() const { return pid_ > 0; }

private:
    void read_some()
    {
        pollfd fd = {terminal_, POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0)
            return;
        char buffer[4096];
        const ssize_t n = read(terminal_, buffer, sizeof buffer);
        if (n > 0)
            shown_.append(buffer, std::size_t(n));
        else
            open_ = false;  // EIO once the program has gone
    }

    int terminal_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool open_ = true;
    std::string shown_;
};

class BatchOnXvfb : public testing::Test {
protected:
    // Short, so that the paths the window shows fit on the screen wherever the build is.
    const ReachableWorkDir work_{"b"};
    const std::string dir_ = work_.path();
    XvfbDisplay display_{"1280x1024"};
};

}  // namespace

// Esc in the preview ends the batch as the chooser's Stop does: the movie under way
// keeps what it made, the rest are skipped, and the terminal it came from is told of
// each. The first preview of a fresh chooser shows the movie at its own size.
TEST_F(BatchOnXvfb, EscInThePreviewStopsTheBatchTellingTheTerminalOfEachMovieAndTheFirstPreviewHasTheMoviesSize)
{
    // The first movie has no end: only Esc ends its run. The square jumps at once.
    write_moving_square_movie(dir_ + "/loop.avi", 40, {320, 240}, 17, 40, Coding::fast);
    const EndlessMovie first(dir_ + "/loop.avi", dir_ + "/first.avi");
    write_lossless_movie(dir_ + "/second.avi", moving_square_frames(40));
    write_lossless_movie(dir_ + "/third.avi", moving_square_frames(40));
    const WindowManager manager(display_.name());
    OnTerminal program({"--window", dir_ + "/first.avi", dir_ + "/second.avi", dir_ + "/third.avi"}, display_.name());
    ASSERT_TRUE(program.started());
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

    // A window just mapped may miss a key: Esc again until the run says it stopped.
    bool stopped = false;
    for (int attempt = 0; attempt < 10 && !stopped; ++attempt) {
        xdotool(display_.name(), {"windowactivate", "--sync", std::to_string(preview)});
        xdotool(display_.name(), {"key", "--window", std::to_string(preview), "Escape"});
        stopped = program.read_until("vornel: first.avi: stopped at ", 3);
    }
    ASSERT_TRUE(stopped) << program.shown();
    ASSERT_TRUE(program.read_until("vornel: third.avi: skipped\r\n")) << program.shown();
    std::smatch told;
    ASSERT_TRUE(std::regex_search(program.shown(), told,
                                  std::regex("vornel: first\\.avi: stopped at \\d+:\\d\\d, kept (\\d+) of \\d+ frames\r\n"
                                             "vornel: second\\.avi: skipped\r\n"
                                             "vornel: third\\.avi: skipped\r\n")))
        << program.shown();
    // What it kept is in its video, whole.
    EXPECT_GE(std::stoi(told[1]), 1);
    EXPECT_EQ(std::stoi(told[1]), probe_video(dir_ + "/first_vornel.mov").frames);
    for (const char* skipped : {"second", "third"})
        EXPECT_FALSE(fs::exists(dir_ + "/" + skipped + "_vornel.mov")) << skipped;

    ASSERT_TRUE(request_window_close(display_.name(), chooser));
    EXPECT_EQ(0, program.wait()) << program.shown();
}

// Started from a terminal, each movie's outcome is told there too, its warnings in
// the words a run from the command line uses, and a failed movie makes the exit
// status 1.
TEST_F(BatchOnXvfb, FromATerminalEachMoviesOutcomeAndWarningsAreToldAndAFailureEndsWithStatusOne)
{
    write_lossless_movie(dir_ + "/walk.avi", moving_square_frames(40));
    // An odd width, which the trail video loses a column of.
    ProgramOptions quiet;
    quiet.timeout_seconds = 60;
    ASSERT_EQ(0, run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=65x48:r=30", "-frames:v",
                              "40", "-c:v", "ffv1", dir_ + "/odd.avi"},
                             quiet)
                     .exit_status);
    // The warning as the command line gives it.
    const ProgramResult command_line = run_program({dir_ + "/odd.avi"});
    std::smatch warning;
    ASSERT_TRUE(std::regex_search(command_line.err, warning, std::regex("vornel: warning: [^\n]*\n")))
        << command_line.err;
    EXPECT_EQ("vornel: warning: " + dir_ + "/odd_vornel.mov: 64x48, not 65x48: the encoder needs an even width and height\n",
              warning.str());

    OnTerminal program({"--window", dir_ + "/walk.avi", dir_ + "/odd.avi", dir_ + "/missing.avi"}, display_.name());
    ASSERT_TRUE(program.started());
    // Once the last line is there, the window is closed as a user closes it.
    const bool told = program.read_until("missing.avi: failed");
    EXPECT_TRUE(told) << program.shown();
    const unsigned long window = wait_for_window(display_.name(), "Vornel");
    EXPECT_TRUE(request_window_close(display_.name(), window));
    EXPECT_EQ(1, program.wait()) << program.shown();

    const std::string& shown = program.shown();
    EXPECT_NE(shown.find("vornel: walk.avi: done, kept 23 of 40 frames\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("vornel: missing.avi: failed: no such file"), std::string::npos) << shown;
    // The warning right below its movie's line, a terminal's line end for the pipe's.
    std::smatch odd_line;
    ASSERT_TRUE(std::regex_search(shown, odd_line, std::regex("vornel: odd\\.avi: done, kept \\d+ of 40 frames\r\n")))
        << shown;
    const std::string on_terminal = warning.str().substr(0, warning.length() - 1) + "\r\n";
    EXPECT_EQ(on_terminal, shown.substr(odd_line.position(0) + odd_line.length(0), on_terminal.size()));
}
