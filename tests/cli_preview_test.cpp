// The preview window: shown on a real (virtual) display, left out where there is
// none, and Esc in it ends the run.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;

namespace {

// The X server this test started, a child of its own; 0 if there is none.
pid_t own_x_server()
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        long parent = 0;
        if (stat >> pid >> comm >> state >> parent && comm == "(Xvfb)" && parent == getpid())
            return pid_t(std::stol(pid));
    }
    return 0;
}

}  // namespace

// Without a reachable display the run goes on without its window: one note on
// standard error, and the same lines and files as with the window.
TEST(CommandLinePreview, RunWithoutADisplayMatchesARunWithOne)
{
    const XvfbDisplay display;
    const std::string dir = fresh_work_dir("cli_preview_displays");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(40));
    const ExpectedRun expected = expected_run(read_movie(dir + "/walk.avi"));

    const struct {
        const char* what;
        std::optional<std::string> display;
        bool has_display;
    } cases[] = {
        {"display", display.name(), true},
        {"no DISPLAY", std::nullopt, false},
        {"unreachable DISPLAY", ":9999", false},
    };
    std::vector<cv::Mat> first_video;
    cv::Mat first_still;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramOptions options;
        options.env["DISPLAY"] = c.display;
        const ProgramResult run = run_program({dir + "/walk.avi"}, options);

        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
        // The summary, after a note of the missing display where there is none.
        EXPECT_EQ(lines_in(run.err), c.has_display ? 1 : 2) << run.err;
        EXPECT_EQ(run.err.find("no display found") != std::string::npos, !c.has_display) << run.err;
        EXPECT_NE(run.err.find("vornel: wrote "), std::string::npos) << run.err;
        const std::vector<cv::Mat> video = read_movie(dir + "/walk_vornel.mov");
        const cv::Mat still = cv::imread(dir + "/walk_vornel.jpg");
        EXPECT_EQ(video.size(), expected.written.size());
        if (first_video.empty()) {
            first_video = video;
            first_still = still;
            continue;
        }
        EXPECT_TRUE(std::equal(video.begin(), video.end(), first_video.begin(), first_video.end(), same_image));
        EXPECT_TRUE(same_image(still, first_still));
    }
}

// The window shows what the run writes, as the run goes: taken from the screen, its
// pixels are one of the composites written, the moving square's colour in a black
// field. Esc, pressed in the window then, ends the run after the frame in hand: the
// files hold what was written, the still image is the last written composite. A
// window just mapped may miss a key, so Esc is pressed again at each new output until
// the run ends; the one-page pipe of standard output keeps the program from running
// far ahead meanwhile, the look at the window included.
TEST(CommandLinePreview, PreviewShowsWhatTheRunWritesAndEscInItEndsTheRunWithBothFilesComplete)
{
    const XvfbDisplay display;
    const std::string dir = fresh_work_dir("cli_preview_escape");
    write_lossless_movie(dir + "/long.avi", moving_square_frames(1200));
    const ExpectedRun whole = expected_run(read_movie(dir + "/long.avi"));
    ASSERT_EQ(whole.written.size(), 1200u - 17u);

    ProgramOptions options;
    options.env["DISPLAY"] = display.name();
    options.timeout_seconds = 120;
    ProgramOptions xdotool = options;
    int presses = 0, looks = 0;
    cv::Mat shown;  // what the window showed, once it showed a written composite
    options.on_output = [&](pid_t, const std::string&) {
        // No --sync: a window that has gone with the run must not be waited for.
        const ProgramResult found = run_command({"xdotool", "search", "--name", "^append$"}, xdotool);
        const std::string window = found.out.substr(0, found.out.find('\n'));
        if (window.empty())
            return;
        // Looked at until it has drawn a composite (a window just mapped may not have yet).
        if (shown.empty() && looks < 20) {
            ++looks;
            const cv::Mat pixels = window_shot(display.name(), std::stoul(window), dir + "/screen.png");
            if (pixels.size() == cv::Size(64, 48)
                && cv::norm(pixels, whole.written[closest_image(pixels, whole.written)], cv::NORM_INF) == 0)
                shown = pixels;
            return;
        }
        if (run_command({"xdotool", "key", "--window", window, "Escape"}, xdotool).exit_status == 0)
            ++presses;
    };
    const ProgramResult run = run_program({dir + "/long.avi"}, options);

    ASSERT_FALSE(shown.empty()) << looks << " looks at the window";
    cv::Mat black, square;
    cv::inRange(shown, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
    cv::inRange(shown, cv::Scalar(200, 220, 240), cv::Scalar(200, 220, 240), square);
    EXPECT_GT(cv::countNonZero(black), int(shown.total() / 2));
    EXPECT_GE(cv::countNonZero(square), 12 * 12);  // the square's side is 12
    ASSERT_GT(presses, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const int lines = lines_in(run.out);
    ASSERT_GE(lines, 1);
    EXPECT_LT(lines, lines_in(whole.out));
    EXPECT_EQ(whole.out.compare(0, run.out.size(), run.out), 0) << run.out;

    const VideoProbe video = probe_video(dir + "/long_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.codec_tag, "mp4v");
    EXPECT_EQ(video.frames, lines);
    std::vector<cv::Mat> neighbours = {whole.written[lines]};
    if (lines >= 2)
        neighbours.push_back(whole.written[lines - 2]);
    EXPECT_TRUE(still_image_matches(dir + "/long_vornel.jpg", whole.written[lines - 1], neighbours));
}

// The preview shows a movie at its own size where the screen has room, and scaled
// down with its aspect kept where it has not; no toolbar or status bar adds to it.
// Its close button ends the run as Esc does: the movie has no end, and the run ends.
TEST(CommandLinePreview, PreviewFitsTheScreenAndItsCloseButtonEndsTheRun)
{
    const XvfbDisplay display("640x480");
    const std::string dir = fresh_work_dir("cli_preview_fit");

    const struct {
        cv::Size movie;
        int widest, tallest;  // the window's largest size that fits
    } cases[] = {
        {{320, 240}, 320, 240},
        {{800, 600}, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        // The square jumps from the first frame on: kept, and shown, at once.
        write_moving_square_movie(dir + "/loop.avi", 40, c.movie, 17, c.movie.width / 8, Coding::fast);
        const EndlessMovie endless(dir + "/loop.avi", dir + "/walk.avi");
        ProgramOptions options;
        options.env["DISPLAY"] = display.name();
        ProgramOptions xdotool = options;
        cv::Size window_size;
        int closes = 0;
        options.on_output = [&](pid_t, const std::string&) {
            const ProgramResult found = run_command({"xdotool", "search", "--name", "^append$"}, xdotool);
            const std::string window = found.out.substr(0, found.out.find('\n'));
            if (window.empty())
                return;
            // The size as last seen: a window just made may not have been sized yet.
            const ProgramResult geometry = run_command({"xdotool", "getwindowgeometry", "--shell", window}, xdotool);
            const auto at = geometry.out.find("WIDTH=");
            if (at != std::string::npos)
                std::sscanf(geometry.out.substr(at).c_str(), "WIDTH=%d\nHEIGHT=%d", &window_size.width,
                            &window_size.height);
            closes += request_window_close(display.name(), std::stoul(window));
        };
        const ProgramResult run = run_program({dir + "/walk.avi"}, options);

        EXPECT_EQ(run.exit_status, 0) << run.err;
        ASSERT_GT(closes, 0);
        EXPECT_LE(window_size.width, c.widest);
        EXPECT_LE(window_size.height, c.tallest);
        EXPECT_GE(window_size.width, c.widest * 8 / 10);
        EXPECT_NEAR(double(window_size.width) / window_size.height, double(c.movie.width) / c.movie.height, 0.02);
        EXPECT_FALSE(run.timed_out);
        EXPECT_NE(run.err.find("stopped early"), std::string::npos) << run.err;
        EXPECT_EQ(probe_video(dir + "/walk_vornel.mov").frames, lines_in(run.out));
    }
}

// With its X server stopped, the window's thread waits on its very next drawing; the run
// goes on meanwhile, its progress lines with it. Once the server goes on again, the
// window's close button ends the run, both files whole.
TEST(CommandLinePreview, TheRunGoesOnWhileItsWindowCannotDraw)
{
    const XvfbDisplay display;
    const pid_t server = own_x_server();
    ASSERT_GT(server, 0);
    const std::string dir = fresh_work_dir("cli_preview_window_held");
    // The square jumps from the first frame on: kept, and shown, at once; the movie has
    // no end, so that the run lasts until the test ends it.
    write_moving_square_movie(dir + "/loop.avi", 40, {320, 240}, 17, 40, Coding::fast);
    const EndlessMovie endless(dir + "/loop.avi", dir + "/walk.avi");

    ProgramOptions options;
    options.env["DISPLAY"] = display.name();
    options.timeout_seconds = 120;
    ProgramOptions xdotool = options;
    xdotool.timeout_seconds = 30;
    int lines_when_stopped = -1, lines_when_resumed = -1, closes = 0;
    unsigned long window = 0;
    options.on_output = [&](pid_t, const std::string& out) {
        const int lines = lines_in(out);
        if (lines_when_stopped < 0) {
            // Stopped once the window is up and drawing, a few composites in.
            const std::string found = run_command({"xdotool", "search", "--name", "^append$"}, xdotool).out;
            if (lines < 5 || found.empty())
                return;
            window = std::stoul(found);
            lines_when_stopped = lines;
            kill(server, SIGSTOP);
        } else if (lines_when_resumed < 0) {
            if (lines < lines_when_stopped + 100)
                return;
            lines_when_resumed = lines;
            kill(server, SIGCONT);
        } else {
            closes += request_window_close(display.name(), window);
        }
    };
    const ProgramResult run = run_program({dir + "/walk.avi"}, options);
    kill(server, SIGCONT);  // whatever became of the run

    ASSERT_GE(lines_when_stopped, 0) << "the window never showed";
    EXPECT_GE(lines_when_resumed, lines_when_stopped + 100) << "the run stalled with its window";
    EXPECT_GT(closes, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("stopped early"), std::string::npos) << run.err;
    EXPECT_EQ(probe_video(dir + "/walk_vornel.mov").frames, lines_in(run.out));
}
