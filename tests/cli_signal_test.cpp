// Ending a run from outside: Ctrl+C, SIGTERM or a closed terminal end it as Esc does,
// leaving both files complete and playable; a reader that went away abandons it.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

namespace {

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

// `vornel clip.mp4 | head -2`: the reader went away, so nobody takes the run's lines.
// The run is abandoned as a closed window abandons it: its partial outputs never
// replace whole earlier ones, and no temporary stays.
TEST(CommandLineSignals, ClosedStandardOutputAbandonsTheRunLeavingEarlierOutputsAsTheyWere)
{
    const std::string dir = fresh_work_dir("cli_signals_closed_pipe");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(60));
    ProgramOptions closed;
    closed.stdout_closed = true;

    // Without earlier outputs: nothing is left at all.
    const ProgramResult first = run_program({dir + "/walk.avi"}, closed);
    EXPECT_EQ(first.exit_status, 128 + SIGPIPE) << first.err;
    EXPECT_EQ(files_in(dir), std::set<std::string>{"walk.avi"});
    EXPECT_EQ(lines_in(first.err), 1) << first.err;
    EXPECT_NE(first.err.find("vornel: standard output was closed; the run on " + dir + "/walk.avi was abandoned"),
              std::string::npos)
        << first.err;

    // With whole earlier outputs: they stay byte for byte.
    const ProgramResult whole = run_program({dir + "/walk.avi"});
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    const std::string video = read_file(dir + "/walk_vornel.mov"), still = read_file(dir + "/walk_vornel.jpg");
    const ProgramResult again = run_program({dir + "/walk.avi"}, closed);
    EXPECT_EQ(again.exit_status, 128 + SIGPIPE) << again.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk.avi", "walk_vornel.mov", "walk_vornel.jpg"}));
    EXPECT_TRUE(read_file(dir + "/walk_vornel.mov") == video);
    EXPECT_TRUE(read_file(dir + "/walk_vornel.jpg") == still);
}
