// Ending a run from outside: Ctrl+C, SIGTERM, a closed terminal or a reader that
// went away end it as Esc does, leaving both files complete and playable.

#include "run_program.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

int lines_in(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The run stopped after `lines` accepted frames: the video holds exactly those, the
// progress lines are the first of a whole run's, and the still image is the last
// written composite (every loop frame of these movies is accepted).
void expect_complete_outputs(const std::string& stem, const std::string& out, const ExpectedRun& whole)
{
    const int lines = lines_in(out);
    ASSERT_GE(lines, 1);
    EXPECT_EQ(whole.out.compare(0, out.size(), out), 0) << out;
    const VideoProbe video = probe_video(stem + ".mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.codec_tag, "mp4v");
    EXPECT_EQ(video.frames, lines);
    std::vector<cv::Mat> neighbours;
    for (const int i : {lines - 2, lines})
        if (i >= 0 && i < static_cast<int>(whole.written.size()))
            neighbours.push_back(whole.written[i]);
    EXPECT_TRUE(still_image_matches(stem + ".jpg", whole.written[lines - 1], neighbours));
}

}  // namespace

// The signal goes out when the first progress line arrives. Standard output is a
// one-page pipe, so the program can't be more than a few hundred frames further
// on: the signal lands well before the end of the 1200 frames.
TEST(CommandLineSignals, SignalDuringARunEndsItWithBothFilesComplete)
{
    const std::string dir = fresh_work_dir("cli_signals");
    write_lossless_movie(dir + "/long.avi", moving_square_frames(1200));
    const ExpectedRun whole = expected_run(read_movie(dir + "/long.avi"));
    ASSERT_EQ(whole.written.size(), 1200u - 17u);

    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove(dir + "/long_vornel.mov");
        fs::remove(dir + "/long_vornel.jpg");

        ProgramOptions options;
        bool sent = false;
        options.on_output = [&](pid_t pid, const std::string& out) {
            if (!sent && out.find('\n') != std::string::npos)
                sent = kill(pid, signal_number) == 0;
        };
        const ProgramResult run = run_program({dir + "/long.avi"}, options);

        ASSERT_TRUE(sent);
        EXPECT_EQ(run.exit_status, 128 + signal_number) << run.err;
        EXPECT_LT(lines_in(run.out), lines_in(whole.out));
        expect_complete_outputs(dir + "/long_vornel", run.out, whole);
    }
}

// `vornel clip.mp4 | head` : the first progress line meets a closed pipe, and the
// run ends after that frame instead of dying with its video half written.
TEST(CommandLineSignals, ClosedStandardOutputEndsTheRunWithBothFilesComplete)
{
    const std::string dir = fresh_work_dir("cli_signals_closed_pipe");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(60));
    const ExpectedRun whole = expected_run(read_movie(dir + "/walk.avi"));

    ProgramOptions options;
    options.stdout_closed = true;
    const ProgramResult run = run_program({dir + "/walk.avi"}, options);

    EXPECT_EQ(run.exit_status, 128 + SIGPIPE) << run.err;
    // The one line the program printed went nowhere; the video shows it was written.
    expect_complete_outputs(dir + "/walk_vornel", whole.out.substr(0, whole.out.find('\n') + 1), whole);
}
