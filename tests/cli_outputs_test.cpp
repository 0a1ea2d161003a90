// A user's work is never lost: outputs appear whole or not at all, an earlier output
// survives every failure and a kill, the movie is only ever read, and every write
// failure is heard.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <chrono>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both outputs are in place and whole: the video holds one frame per progress line.
void expect_whole_outputs(const std::string& dir, const std::string& base, const ProgramResult& run)
{
    const VideoProbe video = probe_video(dir + "/" + base + "_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.frames, lines_in(run.out));
    EXPECT_FALSE(cv::imread(dir + "/" + base + "_vornel.jpg").empty());
}

// Standard error less the note that the run goes on without a preview: a failure
// found once the run is under way comes after it.
std::string without_display_note(std::string err)
{
    const std::string note = "vornel: no display found; running without the preview window\n";
    if (err.rfind(note, 0) == 0)
        err.erase(0, note.size());
    return err;
}

// A movie whose trail video is some tens of kilobytes: grain makes every frame costly.
std::vector<cv::Mat> grainy_frames(int count)
{
    std::vector<cv::Mat> frames = moving_square_frames(count, {160, 120});
    cv::RNG rng(11);
    for (cv::Mat& frame : frames) {
        cv::Mat grain(frame.size(), CV_8UC3);
        rng.fill(grain, cv::RNG::UNIFORM, 0, 40);
        frame += grain;
    }
    return frames;
}

}  // namespace

// Whatever ends a run badly, an earlier run's outputs stay as they were, byte for
// byte, and a failed run leaves nothing else behind; a killed one, only its
// hidden temporaries, which the next run on the movie removes.
TEST(CommandLineOutputs, EarlierOutputsSurviveFailuresAndKills)
{
    const std::string dir = fresh_work_dir("cli_outputs_survive");
    write_lossless_movie(dir + "/walk.avi", grainy_frames(400));
    write_lossless_movie(dir + "/short.avi", moving_square_frames(10));
    write_lossless_movie(dir + "/wide.avi", moving_square_frames(20, {8192, 16}));

    const struct {
        const char* what;
        std::string movie;
        long file_size_limit;
        bool kill_midway;
        std::string message;  // a part of the one message a failure gives
    } cases[] = {
        {"too short", "short", 0, false, "short.avi"},
        {"refused by the encoder", "wide", 0, false, "wide.avi: the mp4v encoder refuses"},
        {"file too large", "walk", 48 * 1024, false, std::strerror(EFBIG)},
        {"killed", "walk", 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string video = dir + "/" + c.movie + "_vornel.mov";
        const std::string still = dir + "/" + c.movie + "_vornel.jpg";
        write_file(video, "an earlier trail video");
        write_file(still, "an earlier still image");
        const std::set<std::string> before = files_in(dir);

        ProgramOptions options;
        options.file_size_limit = c.file_size_limit;
        if (c.kill_midway)
            options.on_output = [](pid_t pid, const std::string& out) {
                if (lines_in(out) >= 20)
                    kill(pid, SIGKILL);
            };
        const ProgramResult run = run_program({dir + "/" + c.movie + ".avi"}, options);

        EXPECT_EQ(read_file(video), "an earlier trail video");
        EXPECT_EQ(read_file(still), "an earlier still image");
        if (c.kill_midway) {
            EXPECT_EQ(run.exit_status, 128 + SIGKILL);
            std::set<std::string> left = files_in(dir);
            for (const std::string& name : before)
                left.erase(name);
            EXPECT_EQ(left.size(), 2u);  // the two temporaries
            for (const std::string& name : left)
                EXPECT_EQ(name.rfind(".walk_vornel.", 0), 0u) << name;
        } else {
            EXPECT_EQ(run.exit_status, 1) << run.err;
            const std::string failure = without_display_note(run.err);
            EXPECT_EQ(lines_in(failure), 1) << run.err;
            EXPECT_NE(failure.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(files_in(dir), before);
        }
    }

    // The next run on the movie puts whole outputs in place, and sweeps away the
    // temporaries of the killed run, but not those of a run still going (this one).
    const std::string live_temporary = ".walk_vornel.mov." + std::to_string(getpid()) + ".mov";
    write_file(dir + "/" + live_temporary, "a run still going");
    const ProgramResult rerun = run_program({dir + "/walk.avi"});
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    expect_whole_outputs(dir, "walk", rerun);
    const std::set<std::string> left = files_in(dir);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name[0] == '.'; }), 1);
    EXPECT_TRUE(left.count(live_temporary));
}

// A link under an output's name, to the movie itself, is replaced, never written through.
TEST(CommandLineOutputs, LinkToTheMovieUnderAnOutputNameLeavesTheMovieIntact)
{
    const std::string dir = fresh_work_dir("cli_outputs_links");
    write_lossless_movie(dir + "/clip.avi", moving_square_frames(40));
    const std::string movie = read_file(dir + "/clip.avi");

    const struct {
        const char* what;
        const char* output;
        bool symbolic;
    } cases[] = {
        {"symbolic link as the video", "clip_vornel.mov", true},
        {"hard link as the video", "clip_vornel.mov", false},
        {"symbolic link as the still image", "clip_vornel.jpg", true},
        {"hard link as the still image", "clip_vornel.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/clip_vornel.mov");
        fs::remove(dir + "/clip_vornel.jpg");
        if (c.symbolic)
            fs::create_symlink("clip.avi", dir + "/" + c.output);
        else
            fs::create_hard_link(dir + "/clip.avi", dir + "/" + c.output);

        const ProgramResult run = run_program({dir + "/clip.avi"});

        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(read_file(dir + "/clip.avi") == movie);
        EXPECT_EQ(fs::hard_link_count(dir + "/clip.avi"), 1u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + c.output)));
        expect_whole_outputs(dir, "clip", run);
    }
}

// Two runs on one movie at once both finish; one whole video remains, no temporaries.
TEST(CommandLineOutputs, TwoRunsOnOneMovieAtOnceBothFinish)
{
    const std::string dir = fresh_work_dir("cli_outputs_two_runs");
    write_lossless_movie(dir + "/walk.avi", grainy_frames(120));

    ProgramResult first, second;
    std::thread other([&] { second = run_program({dir + "/walk.avi"}); });
    first = run_program({dir + "/walk.avi"});
    other.join();

    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(first.out, second.out);
    expect_whole_outputs(dir, "walk", first);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk.avi", "walk_vornel.jpg", "walk_vornel.mov"}));
}

// A disk that fills during the run: the system's reason, naming the video, and no
// file left. Needs a small file system of its own, which only root can mount.
TEST(CommandLineOutputs, FullDiskIsReportedWithTheSystemsReason)
{
    const std::string dir = fresh_work_dir("cli_outputs_full_disk") + "/disk";
    fs::create_directory(dir);
    if (geteuid() != 0 || mount("vornel-test", dir.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "a small tmpfs needs root";
    const struct Unmount {
        std::string dir;
        ~Unmount() { umount(dir.c_str()); }
    } unmount{dir};
    write_lossless_movie(dir + "/walk.avi", grainy_frames(60));
    {
        // Filler up to some kilobytes short of full: room to start, none to finish.
        struct statvfs room = {};
        ASSERT_EQ(statvfs(dir.c_str(), &room), 0);
        const long long free_bytes = static_cast<long long>(room.f_bavail) * room.f_frsize;
        ASSERT_GT(free_bytes, 64 * 1024);
        write_file(dir + "/filler", std::string(std::size_t(free_bytes - 32 * 1024), 'f'));
    }

    const ProgramResult run = run_program({dir + "/walk.avi"});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_in(without_display_note(run.err)), 1) << run.err;
    EXPECT_NE(run.err.find("walk_vornel.mov"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::strerror(ENOSPC)), std::string::npos) << run.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"filler", "walk.avi"}));
}

// A signal while the source blocks (a FIFO that gives nothing) ends the program at
// once: there is nothing yet to finish, and no file.
TEST(CommandLineOutputs, SignalWhileTheSourceBlocksEndsAtOnce)
{
    const std::string dir = fresh_work_dir("cli_outputs_blocked_source");
    ASSERT_EQ(mkfifo((dir + "/f.mp4").c_str(), 0644), 0);

    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        int writer = -1;
        ProgramOptions options;
        options.timeout_seconds = 60;
        options.on_tick = [&](pid_t pid) {
            // Our end opens once the program has opened its own; then it waits for data.
            if (writer < 0 && (writer = open((dir + "/f.mp4").c_str(), O_WRONLY | O_NONBLOCK)) >= 0)
                kill(pid, signal_number);
        };
        const ProgramResult run = run_program({dir + "/f.mp4"}, options);
        if (writer >= 0)
            close(writer);

        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_status, 128 + signal_number);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"f.mp4"}));
    }
}

// Sources the library would read as something else, names shown escaped, and
// frames and rates the writer mishandles.
TEST(CommandLineOutputs, AwkwardNamesSizesAndRates)
{
    const std::string dir = fresh_work_dir("cli_outputs_awkward");
    write_lossless_movie(dir + "/pipe.avi", moving_square_frames(30));
    fs::rename(dir + "/pipe.avi", dir + "/pipe:0");
    write_lossless_movie(dir + "/narrow.avi", moving_square_frames(30, {2, 64}, 17, 0));
    write_lossless_movie(dir + "/slow.avi", moving_square_frames(30), 123.456789);

    // A file named like a protocol is that file, not standard input.
    ProgramOptions in_dir;
    in_dir.working_dir = dir;
    const ProgramResult piped = run_program({"pipe:0"}, in_dir);
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected_run(moving_square_frames(30)).out);
    expect_whole_outputs(dir, "pipe:0", piped);

    // A newline in a name stays on one line of the message.
    const ProgramResult newline = run_program({dir + "/no\nsuch.avi"});
    EXPECT_EQ(newline.exit_status, 1);
    EXPECT_EQ(lines_in(newline.err), 1) << newline.err;
    EXPECT_NE(newline.err.find("no\\nsuch.avi: no such file"), std::string::npos) << newline.err;

    // Two pixels wide crashes the encoder's scaler: refused before it opens.
    const ProgramResult narrow = run_program({dir + "/narrow.avi"});
    EXPECT_EQ(narrow.exit_status, 1);
    EXPECT_EQ(lines_in(narrow.err), 1) << narrow.err;
    EXPECT_NE(narrow.err.find("2x64"), std::string::npos) << narrow.err;
    EXPECT_FALSE(fs::exists(dir + "/narrow_vornel.mov"));

    // A rate the encoder can't express counts as none: 30 frames per second.
    const ProgramResult slow = run_program({dir + "/slow.avi"});
    EXPECT_EQ(slow.exit_status, 0) << slow.err;
    EXPECT_EQ(slow.out, expected_run(read_movie(dir + "/slow.avi"), 30).out);
    EXPECT_EQ(probe_video(dir + "/slow_vornel.mov").frame_rate, "30/1");
}

// A run killed a moment ago is a zombie until its parent reaps it: its process number
// still answers, but it is gone, and the next run sweeps its temporaries away.
TEST(CommandLineOutputs, TemporariesOfARunKilledAMomentAgoGoWithTheNextRun)
{
    const std::string dir = fresh_work_dir("cli_outputs_zombie");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(600));
    std::vector<std::string> argv = {VORNEL_PROGRAM, dir + "/walk.avi"};
    std::vector<std::string> env = child_environment({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::vector<char*> argv_list = exec_list(argv), envp = exec_list(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(argv_list[0], argv_list.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto temporaries = [&] {
        const std::set<std::string> names = files_in(dir);
        return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; });
    };
    for (int i = 0; i < 200 && temporaries() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(temporaries(), 2);
    kill(pid, SIGKILL);
    // Dead but not reaped yet: a zombie (state Z), whose number still answers.
    const auto state = [pid] {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t name_end = stat.rfind(')');
        return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
    };
    for (int i = 0; i < 250 && state() != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state(), 'Z');
    ASSERT_EQ(kill(pid, 0), 0);

    const ProgramResult next = run_program({dir + "/walk.avi"});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(temporaries(), 0) << "left: " << *files_in(dir).begin();
    waitpid(pid, nullptr, 0);
}
