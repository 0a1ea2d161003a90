// The built program on sources it can't use and outputs it can't write: a clear
// message of its own on standard error, exit status 1, and no file left behind.

#include "run_program.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <opencv2/videoio.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One line from the program itself, naming `subject`; no library chatter.
void expect_one_message_naming(const ProgramResult& run, const std::string& subject)
{
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("vornel: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(subject), std::string::npos) << run.err;
}

}  // namespace

// Sources without a first frame: ERROR and an empty line, a message naming the
// source, exit status 1, nothing created.
TEST(CommandLineFaults, SourceWithoutFirstFrameIsReportedAndCreatesNothing)
{
    const std::string dir = fresh_work_dir("cli_faults_no_first_frame");
    write_file(dir + "/notes.avi", "these are notes, not a movie\n");
    write_file(dir + "/empty.mp4", "");
    fs::create_directory(dir + "/folder.mov");
    write_lossless_movie(dir + "/whole.avi", moving_square_frames(20));
    {
        // The first bytes of a real movie: a header that promises frames it doesn't hold.
        std::ifstream whole(dir + "/whole.avi", std::ios::binary);
        std::string head(3000, '\0');
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        write_file(dir + "/cut.avi", head);
    }
    fs::remove(dir + "/whole.avi");
    const std::set<std::string> before = files_in(dir);

    const struct {
        std::string argument;
        std::string named;  // what the message must name
    } cases[] = {
        {"missing.mp4", "missing.mp4"},
        {"x", "x: "},  // one character but not a digit: a file name, not a camera
        {"notes.avi", "notes.avi"},
        {"empty.mp4", "empty.mp4"},
        {"folder.mov", "folder.mov"},
        {"cut.avi", "cut.avi"},
        {"9", "camera 9"},  // a digit names a camera; the test machine has no tenth one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        ProgramOptions options;
        options.working_dir = dir;
        const ProgramResult run = run_program({c.argument}, options);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "ERROR\n\n");
        expect_one_message_naming(run, c.named);
        EXPECT_EQ(files_in(dir), before);
    }
}

// A run needs a probe frame, sixteen start frames and one loop frame.
TEST(CommandLineFaults, SourceShorterThanEighteenFramesIsReportedAndLeavesNoFile)
{
    const std::string dir = fresh_work_dir("cli_faults_short");
    for (const int count : {1, 17, 18}) {
        SCOPED_TRACE(std::to_string(count) + " frames");
        const std::string movie = dir + "/take" + std::to_string(count) + ".avi";
        write_lossless_movie(movie, moving_square_frames(count));

        const ProgramResult run = run_program({movie});

        const bool long_enough = count >= 18;
        const std::string stem = dir + "/take" + std::to_string(count) + "_vornel";
        EXPECT_EQ(fs::exists(stem + ".mov"), long_enough);
        EXPECT_EQ(fs::exists(stem + ".jpg"), long_enough);
        if (long_enough) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.out, expected_run(read_movie(movie)).out);
            EXPECT_EQ(probe_video(stem + ".mov").frames, 1);
        } else {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, "");
            expect_one_message_naming(run, movie);
            EXPECT_NE(run.err.find("18"), std::string::npos) << run.err;
        }
    }
}

// A directory where an output should go: the run says so before it writes anything.
TEST(CommandLineFaults, DirectoryStandingWhereAnOutputGoesIsReported)
{
    for (const std::string blocked : {"walk_vornel.mov", "walk_vornel.jpg"}) {
        SCOPED_TRACE(blocked);
        const std::string dir = fresh_work_dir("cli_faults_blocked");
        write_lossless_movie(dir + "/walk.avi", moving_square_frames(24));
        fs::create_directory(dir + "/" + blocked);

        const ProgramResult run = run_program({dir + "/walk.avi"});

        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        expect_one_message_naming(run, blocked);
        EXPECT_NE(run.err.find("directory"), std::string::npos) << run.err;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk.avi", blocked}));
    }
}

// A folder the user may read but not write into. Root writes anywhere, so as root
// the program runs as nobody, for whom the test's folder is read-only.
TEST(CommandLineFaults, FolderThatTakesNoNewFilesIsReported)
{
    const ReachableWorkDir work("cli_faults_read_only");
    const std::string& dir = work.path();
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(24));
    ProgramResult run;
    if (geteuid() == 0) {
        ProgramOptions options;
        options.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        run = run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VORNEL_PROGRAM,
                           dir + "/walk.avi"},
                          options);
    } else {
        chmod(dir.c_str(), 0555);
        run = run_program({dir + "/walk.avi"});
        chmod(dir.c_str(), 0755);
    }

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    expect_one_message_naming(run, "walk_vornel.mov");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk.avi"}));
}

// A movie whose name leaves no room for the suffix: the system's reason, not the encoder's.
TEST(CommandLineFaults, OutputNameTooLongIsReportedWithTheSystemsReason)
{
    const std::string dir = fresh_work_dir("cli_faults_long_name");
    const std::string movie = std::string(250, 'w') + ".avi";
    write_lossless_movie(dir + "/" + movie, moving_square_frames(24));

    const ProgramResult run = run_program({dir + "/" + movie});

    EXPECT_EQ(run.exit_status, 1);
    expect_one_message_naming(run, std::strerror(ENAMETOOLONG));
    EXPECT_EQ(run.err.find("encoder"), std::string::npos) << run.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{movie}));
}

// MPEG-4 part 2 takes no frame 8192 pixels wide; FFV1 does, so such a source reads
// fine and only the writer refuses. FFmpeg and OpenCV say so loudly on their own;
// only the program's message may reach the terminal.
TEST(CommandLineFaults, FrameSizeTheEncoderRefusesIsReportedWithoutLibraryNoise)
{
    const std::string dir = fresh_work_dir("cli_faults_encoder");
    write_lossless_movie(dir + "/wide.avi", moving_square_frames(20, {8192, 16}));

    const ProgramResult run = run_program({dir + "/wide.avi"});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    expect_one_message_naming(run, "8192x16");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"wide.avi"}));
}

// Arguments that look like something else are movie names all the same.
TEST(CommandLineFaults, OddArgumentsAreMovieNames)
{
    const std::string dir = fresh_work_dir("cli_faults_odd_names");
    for (const std::string name : {"a", "-clip.avi", "-platform"}) {
        SCOPED_TRACE(name);
        // The writer needs an extension to choose its container.
        write_lossless_movie(dir + "/made.avi", moving_square_frames(24), 30);
        fs::rename(dir + "/made.avi", dir + "/" + name);
        const ExpectedRun expected = expected_run(read_movie(dir + "/" + name));
        const std::string stem = name.substr(0, name.rfind(".avi"));

        ProgramOptions options;
        options.working_dir = dir;
        const ProgramResult run = run_program({name}, options);

        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(probe_video(dir + "/" + stem + "_vornel.mov").frames,
                  std::count(expected.out.begin(), expected.out.end(), '\n'));
        EXPECT_TRUE(fs::exists(dir + "/" + stem + "_vornel.jpg"));
    }
}

// A movie damaged in places: FFmpeg's decoder complains of every broken block on
// its own. The run goes on over what decodes, and only the program's note shows.
TEST(CommandLineFaults, DamagedMovieRunsWithoutLibraryNoise)
{
    const std::string dir = fresh_work_dir("cli_faults_damaged");
    {
        cv::VideoWriter writer(dir + "/clip.mov", cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30,
                               {96, 64});
        // Grain that changes every frame keeps the encoder from packing the movie into a few bytes.
        cv::RNG rng(7);
        for (cv::Mat frame : moving_square_frames(60, {96, 64})) {
            cv::Mat grain(frame.size(), CV_8UC3);
            rng.fill(grain, cv::RNG::UNIFORM, 0, 24);
            writer.write(frame + grain);
        }
    }
    std::string bytes;
    {
        std::ifstream clip(dir + "/clip.mov", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(clip), {});
    }
    // Patches over the later frames' data, clear of the header and the index at the end.
    ASSERT_GT(bytes.size(), 12000u);
    for (std::size_t at = bytes.size() / 2; at + 2000 < bytes.size(); at += 1500)
        bytes.replace(at, 64, std::string(64, 'Z'));
    write_file(dir + "/clip.mov", bytes);

    const ProgramResult run = run_program({dir + "/clip.mov"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out, "");
    // The program's own lines only: the note, then the summary. Between them, where
    // the decoder gives up before the movie's stated end (FFmpeg 7 does), the warning
    // that it ended early.
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_LE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines.front(), "vornel: no display found; running without the preview window") << run.err;
    EXPECT_EQ(lines.back().rfind("vornel: wrote ", 0), 0u) << run.err;
    if (lines.size() == 3) {
        EXPECT_EQ(lines[1].rfind("vornel: warning: " + dir + "/clip.mov: the movie ended at ", 0), 0u) << run.err;
    }
}

// A raw stream has no container to time it, and FFmpeg assumes a rate for it: 25
// frames a second with FFmpeg 7, its clock's 1200000 with FFmpeg 5. The run takes the
// rate the stream's own headers state (an MPEG-4 or H.264 stream made at 24 frames a
// second), and 30 where they state none (MJPEG).
TEST(CommandLineFaults, RawStreamRunsAtTheRateItStatesOrAtThirty)
{
    const std::string dir = fresh_work_dir("cli_faults_raw_rate");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(60), 24);
    const struct {
        std::string name;
        std::vector<std::string> encoding;
        std::string rate;
    } cases[] = {
        {"walk.m4v", {"-c:v", "mpeg4", "-q:v", "2", "-f", "m4v"}, "24/1"},
        {"walk.h264", {"-c:v", "libx264", "-f", "h264"}, "24/1"},
        {"walk.mjpeg", {"-c:v", "mjpeg", "-q:v", "2", "-f", "mjpeg"}, "30/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> convert_argv = {"ffmpeg", "-v", "error", "-i", dir + "/walk.avi"};
        convert_argv.insert(convert_argv.end(), c.encoding.begin(), c.encoding.end());
        convert_argv.push_back(dir + "/" + c.name);
        const ProgramResult convert = run_command(convert_argv);
        ASSERT_EQ(convert.exit_status, 0) << convert.err;
        const ExpectedRun expected = expected_run(read_movie(dir + "/" + c.name), c.rate == "24/1" ? 24 : 30);

        const ProgramResult run = run_program({dir + "/" + c.name});

        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
        const VideoProbe video = probe_video(dir + "/" + fs::path(c.name).stem().string() + "_vornel.mov");
        EXPECT_EQ(video.frames, std::count(expected.out.begin(), expected.out.end(), '\n'));
        EXPECT_EQ(video.frame_rate, c.rate);
    }
}
