// The built program run on a movie from the command line, as a user runs it:
// what it prints, and the trail video and still image it leaves beside the movie.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <set>

namespace fs = std::filesystem;

namespace {

// Only the listed files are in `dir`.
void expect_files(const std::string& dir, std::set<std::string> names)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, names);
}

}  // namespace

// The main road: a movie in a folder, named by a path from another working directory.
// At 10 fps the seconds field runs through 0, 1 and 2 over the loop frames.
TEST(CommandLineRun, PrintsEachKeptFrameAndWritesBothOutputsBesideTheMovie)
{
    const std::string dir = fresh_work_dir("cli_run_main_road");
    fs::create_directory(dir + "/clips");
    const std::vector<cv::Mat> frames = moving_square_frames(48, {64, 48});
    write_lossless_movie(dir + "/clips/walk.avi", frames, 10);
    const ExpectedRun expected = expected_run(read_movie(dir + "/clips/walk.avi"), 10);
    ASSERT_GT(lines_in(expected.out), 20);

    ProgramOptions options;
    options.working_dir = dir;
    const ProgramResult run = run_program({"clips/walk.avi"}, options);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
    expect_files(dir, {"clips"});
    expect_files(dir + "/clips", {"walk.avi", "walk_vornel.mov", "walk_vornel.jpg"});

    const VideoProbe video = probe_video(dir + "/clips/walk_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.codec_tag, "mp4v");
    EXPECT_EQ(video.frames, lines_in(run.out));
    EXPECT_EQ(video.frame_rate, "10/1");
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);

    // The video holds the accepted composites, in order.
    const std::vector<cv::Mat> written = read_movie(dir + "/clips/walk_vornel.mov");
    ASSERT_EQ(written.size(), expected.written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(closest_image(written[i], expected.written), i) << "video frame " << i;

    std::vector<cv::Mat> earlier(expected.written.begin(), expected.written.end() - 1);
    EXPECT_TRUE(still_image_matches(dir + "/clips/walk_vornel.jpg", expected.still, earlier));
}

// A bare file name puts the outputs in the working directory, replacing files
// of the same names.
TEST(CommandLineRun, BareFileNameWritesInTheWorkingDirectoryAndReplacesOldOutputs)
{
    const std::string dir = fresh_work_dir("cli_run_bare_name");
    const std::vector<cv::Mat> frames = moving_square_frames(30, {96, 64});
    write_lossless_movie(dir + "/walk.avi", frames, 25);
    const ExpectedRun expected = expected_run(read_movie(dir + "/walk.avi"), 25);
    {
        // Longer than what the run writes, so leftovers would show.
        std::ofstream old_video(dir + "/walk_vornel.mov", std::ios::binary);
        old_video << std::string(200000, 'x');
        std::ofstream old_still(dir + "/walk_vornel.jpg", std::ios::binary);
        old_still << std::string(200000, 'y');
    }

    ProgramOptions options;
    options.working_dir = dir;
    const ProgramResult run = run_program({"walk.avi"}, options);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
    expect_files(dir, {"walk.avi", "walk_vornel.mov", "walk_vornel.jpg"});
    const VideoProbe video = probe_video(dir + "/walk_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.frames, lines_in(run.out));
    EXPECT_EQ(video.frame_rate, "25/1");
    EXPECT_EQ(video.width, 96);
    EXPECT_EQ(video.height, 64);
    EXPECT_TRUE(still_image_matches(dir + "/walk_vornel.jpg", expected.still, {}));
}

// Motion too small to reach activity 5 anywhere: no progress line, a video without
// frames that is still a sound file, and the last composite (not black) as the still.
TEST(CommandLineRun, SourceWithTooLittleMotionGivesAnEmptyVideoAndTheLastComposite)
{
    const std::string dir = fresh_work_dir("cli_run_too_little");
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(96, 128, CV_8UC3, cv::Scalar(60, 70, 80));
        cv::rectangle(frame, cv::Rect(10 + 3 * i, 30, 6, 6), cv::Scalar(200, 220, 240), cv::FILLED);
        frames.push_back(frame);
    }
    write_lossless_movie(dir + "/dim.avi", frames);
    const ExpectedRun expected = expected_run(read_movie(dir + "/dim.avi"));
    ASSERT_TRUE(expected.out.empty());
    ASSERT_GT(cv::countNonZero(expected.still.reshape(1)), 0);

    const ProgramResult run = run_program({dir + "/dim.avi"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // FFmpeg leaves out a track that got no frames: a QuickTime file with no stream,
    // which ffprobe opens without complaint.
    const VideoProbe video = probe_video(dir + "/dim_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_NE(video.format_name.find("mov"), std::string::npos);
    EXPECT_EQ(video.frames, 0);
    EXPECT_TRUE(still_image_matches(dir + "/dim_vornel.jpg", expected.still,
                                    {cv::Mat::zeros(expected.still.size(), CV_8UC3)}));
}

// A movie stored sideways with a display rotation, as phones write it, comes out as
// players show it: a run on it gives the trail of the same movie turned upright
// beforehand (by ffmpeg, as it turns a movie it converts).
TEST(CommandLineRun, RotatedMoviesComeOutAsPlayersShowThem)
{
    const std::string dir = fresh_work_dir("cli_run_rotated");
    write_lossless_movie(dir + "/stored.avi", moving_square_frames(48, {96, 64}), 10);
    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE("rotated by " + std::to_string(angle));
        const std::string name = "turned_" + std::to_string(angle);
        const std::string rotated = dir + "/" + name + ".mp4", upright = dir + "/" + name + "_upright.avi";
        // Lossless H.264 in MP4, then the rotation put on the stream as it is copied:
        // FFmpeg 6 and later take it on the input, FFmpeg 5 as the stream's "rotate" tag.
        const std::string plain = dir + "/" + name + "_plain.mp4";
        ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-y", "-i", dir + "/stored.avi", "-c:v", "libx264", "-qp",
                               "0", "-pix_fmt", "yuv444p", plain})
                      .exit_status,
                  0);
        const auto has_rotation = [&rotated] {
            const ProgramResult probe = run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "stream_side_data=rotation", "-of", "default=nw=1:nk=1", rotated});
            return probe.out.find_first_of("123456789") != std::string::npos;
        };
        run_command({"ffmpeg", "-v", "error", "-y", "-display_rotation:v:0", std::to_string(angle), "-i", plain, "-c",
                     "copy", rotated});
        if (!has_rotation())
            run_command({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                         "rotate=" + std::to_string(angle), rotated});
        ASSERT_TRUE(has_rotation()) << "no rotation in " << rotated;
        ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-y", "-i", rotated, "-c:v", "ffv1", upright}).exit_status, 0);

        ASSERT_EQ(run_program({rotated}).exit_status, 0);
        ASSERT_EQ(run_program({upright}).exit_status, 0);
        const VideoProbe video = probe_video(dir + "/" + name + "_vornel.mov");
        EXPECT_EQ(cv::Size(video.width, video.height), angle == 180 ? cv::Size(96, 64) : cv::Size(64, 96));
        const std::vector<cv::Mat> turned = read_movie(dir + "/" + name + "_vornel.mov");
        const std::vector<cv::Mat> made_upright = read_movie(dir + "/" + name + "_upright_vornel.mov");
        ASSERT_EQ(turned.size(), made_upright.size());
        ASSERT_FALSE(turned.empty());
        // The same trail, not one turned the other way.
        for (std::size_t i = 0; i < turned.size(); ++i) {
            cv::Mat flipped;
            cv::rotate(made_upright[i], flipped, cv::ROTATE_180);
            const double same = cv::norm(turned[i], made_upright[i], cv::NORM_L1);
            EXPECT_LE(same, 0.5 * turned[i].total() * 3) << "frame " << i;
            EXPECT_LT(same * 4, cv::norm(turned[i], flipped, cv::NORM_L1)) << "frame " << i;
        }
    }
}
