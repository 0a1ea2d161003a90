// What a run tells the person at the terminal: a status line while it lasts (on a
// terminal only), warnings, a summary, usage and version; and a preview that fits
// the screen and obeys its close button.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the program with standard error on a pseudo-terminal and standard output on
// a file; returns what the terminal showed.
std::string run_on_terminal(const std::string& movie, std::string& out)
{
    const std::string out_path = movie + ".out";
    std::vector<char*> argv = {const_cast<char*>(VORNEL_PROGRAM), const_cast<char*>(movie.c_str()), nullptr};
    std::vector<std::string> env = child_environment({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::vector<char*> envp = exec_list(env);
    const int file = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(file, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(file);
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0)
            shown.append(buffer, std::size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program has gone
    }
    close(terminal);
    waitpid(pid, nullptr, 0);
    std::ifstream written(out_path);
    out.assign(std::istreambuf_iterator<char>(written), {});
    fs::remove(out_path);
    return shown;
}

// Runs the program with `args` in `dir`, without a display, standard output and
// standard error on a pseudo-terminal; returns its exit status and what it showed.
int run_on_terminal_with(const std::vector<std::string>& args, const std::string& dir, std::string& shown)
{
    std::vector<std::string> words = {VORNEL_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char*> argv = exec_list(words);
    std::vector<std::string> env = child_environment(
        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    const std::vector<char*> envp = exec_list(env);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0)
            shown.append(buffer, std::size_t(n));
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A scene that stays still for `still` frames, then a square moves for `moving`.
std::vector<cv::Mat> quiet_then_moving(int still, int moving, cv::Size size = {64, 48})
{
    return moving_square_frames(still + moving, size, still);
}

}  // namespace

// On a terminal the status line shows where the run is, and each redraw starts at
// the line's beginning; through a pipe none of it appears. The progress lines on
// standard output are the same either way.
TEST(CommandLineStory, StatusLineOnATerminalOnlyAndASummary)
{
    const std::string dir = fresh_work_dir("cli_story_status");
    write_lossless_movie(dir + "/walk.avi", quiet_then_moving(300, 40));
    const ExpectedRun expected = expected_run(read_movie(dir + "/walk.avi"));

    std::string out;
    const std::string shown = run_on_terminal(dir + "/walk.avi", out);
    EXPECT_EQ(out, expected.out);
    EXPECT_TRUE(contains(shown, "\rwalk.avi  0:")) << shown;
    // People count the whole movie: 340 frames at 30 per second, not its 323 loop frames.
    EXPECT_TRUE(contains(shown, " / 0:11  ")) << shown;
    EXPECT_TRUE(contains(shown, "%  kept 0")) << shown;
    EXPECT_TRUE(contains(shown, "\033[K")) << shown;
    EXPECT_TRUE(contains(shown, "vornel: wrote " + dir + "/walk_vornel.mov and " + dir + "/walk_vornel.jpg; kept "
                                    + std::to_string(lines_in(expected.out)) + " of 340 frames"))
        << shown;

    const ProgramResult piped = run_program({dir + "/walk.avi"});
    EXPECT_EQ(piped.out, expected.out);
    EXPECT_FALSE(contains(piped.err, "\r")) << piped.err;
    EXPECT_FALSE(contains(piped.err, "\033")) << piped.err;
    EXPECT_EQ(lines_in(piped.err), 2) << piped.err;  // no display, and the summary
}

// Warnings, one line each naming the file, for what the user would otherwise not notice.
TEST(CommandLineStory, WarningsForSurprises)
{
    const std::string dir = fresh_work_dir("cli_story_warnings");
    // Nothing moves at all: no frame is kept.
    write_lossless_movie(dir + "/still.avi", quiet_then_moving(40, 0));
    // An odd size: the encoder trims the video to even.
    {
        const ProgramResult made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                "testsrc=size=65x49:rate=30:duration=2", "-c:v", "ffv1",
                                                dir + "/odd.avi"});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    // Cut short: the header still promises all 400 frames.
    write_lossless_movie(dir + "/cut.avi", quiet_then_moving(17, 383));
    {
        std::ifstream whole(dir + "/cut.avi", std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(whole), {});
        std::ofstream(dir + "/cut.avi", std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    }

    const struct {
        std::string movie;
        std::string warning;
    } cases[] = {
        {"still.avi", "still.avi: no frame had enough movement to keep"},
        {"odd.avi", "odd_vornel.mov: 64x48, not 65x49"},
        {"cut.avi", "cut.avi: the movie ended at 0:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const ProgramResult run = run_program({dir + "/" + c.movie});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "vornel: warning: " + dir + "/" + c.warning)) << run.err;
        // 400 frames at 30 per second: the movie's whole stated length.
        EXPECT_TRUE(contains(run.err, "before its stated length of 0:13") || c.movie != "cut.avi") << run.err;
        EXPECT_EQ(lines_in(run.err), 3) << run.err;  // no display, the warning, the summary
    }
}

// --help, -h and --version answer with status 0; a file of that name is a movie.
TEST(CommandLineStory, UsageAndVersionUnlessAFileHasThatName)
{
    const std::string dir = fresh_work_dir("cli_story_usage");
    ProgramOptions in_dir;
    in_dir.working_dir = dir;
    for (const std::string argument : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(argument);
        const ProgramResult asked = run_program({argument}, in_dir);
        EXPECT_EQ(asked.exit_status, 0);
        EXPECT_EQ(asked.err, "");
        EXPECT_TRUE(contains(asked.out, argument == "--version" ? "vornel " VORNEL_VERSION "\n" : "Usage: vornel MOVIE"))
            << asked.out;

        write_lossless_movie(dir + "/movie.avi", moving_square_frames(30));
        fs::rename(dir + "/movie.avi", dir + "/" + argument);
        const ProgramResult movie = run_program({argument}, in_dir);
        EXPECT_EQ(movie.exit_status, 0) << movie.err;
        EXPECT_EQ(movie.out, expected_run(moving_square_frames(30)).out);
        EXPECT_TRUE(fs::exists(dir + "/" + argument + "_vornel.mov"));
    }
    const ProgramResult empty = run_program({""}, in_dir);
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_EQ(empty.err, "vornel: the movie's name is empty\n");
}

// Two or more movies on a terminal: one line says why the chooser opens and how to
// run on several. A name beginning with "-" that names no file: the failure, then a
// hint at --help. "--window" alone is the window unless a file has that name.
TEST(CommandLineStory, HintsForArgumentsThatAreNotOneMovie)
{
    const std::string dir = fresh_work_dir("cli_story_hints");
    write_lossless_movie(dir + "/a.avi", moving_square_frames(30));
    ProgramOptions in_dir;
    in_dir.working_dir = dir;
    in_dir.env["QT_QPA_PLATFORM"] = std::nullopt;  // no display: the window would need one

    // Through a pipe, only the existing message; on a terminal, the hint first.
    const ProgramResult piped = run_program({"a.avi", "b.avi"}, in_dir);
    EXPECT_EQ(2, piped.exit_status);
    EXPECT_EQ(1, lines_in(piped.err)) << piped.err;
    std::string shown;
    const int status = run_on_terminal_with({"a.avi", "b.avi"}, dir, shown);
    EXPECT_EQ(2, status);
    // What such a user most likely wanted comes first, in their own words.
    EXPECT_TRUE(contains(shown, "vornel: 2 arguments, and a run takes exactly one movie: the chooser window opens "
                                "instead; to run them in it in turn: vornel --window a.avi b.avi; or one run each in "
                                "the shell: for movie in *.mp4; do vornel \"$movie\"; done\r\n"))
        << shown;
    // Names that the shell would split or expand come back quoted.
    run_on_terminal_with({"a.avi", "my clip's.avi"}, dir, shown);
    EXPECT_TRUE(contains(shown, "vornel --window a.avi 'my clip'\\''s.avi'; or")) << shown;
    EXPECT_TRUE(contains(shown, "needs a display")) << shown;

    const ProgramResult option = run_program({"-x"}, in_dir);
    EXPECT_EQ(1, option.exit_status);
    EXPECT_EQ("vornel: -x: no such file\n"
              "vornel: -x is taken as a movie's name; for what vornel understands: vornel --help\n",
              option.err);
    const ProgramResult missing = run_program({"x.avi"}, in_dir);
    EXPECT_EQ("vornel: x.avi: no such file\n", missing.err);

    const ProgramResult window = run_program({"--window"}, in_dir);
    EXPECT_EQ(2, window.exit_status);
    EXPECT_TRUE(contains(window.err, "needs a display")) << window.err;
    fs::copy_file(dir + "/a.avi", dir + "/--window");
    const ProgramResult movie = run_program({"--window"}, in_dir);
    EXPECT_EQ(0, movie.exit_status) << movie.err;
    EXPECT_TRUE(fs::exists(dir + "/--window_vornel.mov"));
}
