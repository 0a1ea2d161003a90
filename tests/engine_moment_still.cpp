// "Save this still": the trail at a moment, saved beside the run's still image under a
// name of its own that never replaces a file, whole or not at all.

#include "moment_still.hpp"
#include "platform.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct NameCase {
    const char* filenamej;
    double seconds;
    int copy;
    const char* name;
};

TEST(MomentStill, NamingTable)
{
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    const NameCase cases[] = {
        {"/v/walk_vornel.jpg", 12.4, 1, "/v/walk_vornel_0m12.4s.jpg"},
        {"/v/walk_vornel.jpg", 5, 1, "/v/walk_vornel_0m05.0s.jpg"},
        {"/v/walk_vornel.jpg", 0, 1, "/v/walk_vornel_0m00.0s.jpg"},
        {"/v/walk_vornel.jpg", 0.04, 1, "/v/walk_vornel_0m00.0s.jpg"},
        {"/v/walk_vornel.jpg", 0.05, 1, "/v/walk_vornel_0m00.1s.jpg"},
        {"/v/walk_vornel.jpg", 59.94, 1, "/v/walk_vornel_0m59.9s.jpg"},
        {"/v/walk_vornel.jpg", 59.96, 1, "/v/walk_vornel_1m00.0s.jpg"},
        {"/v/walk_vornel.jpg", 62.5, 1, "/v/walk_vornel_1m02.5s.jpg"},
        {"/v/walk_vornel.jpg", 3600, 1, "/v/walk_vornel_60m00.0s.jpg"},
        {"/v/walk_vornel.jpg", 7384.2, 1, "/v/walk_vornel_123m04.2s.jpg"},
        {"/v/walk_vornel.jpg", -3, 1, "/v/walk_vornel_0m00.0s.jpg"},
        {"/v/walk_vornel.jpg", not_a_number, 1, "/v/walk_vornel_0m00.0s.jpg"},
        {"/v/walk_vornel.jpg", 12.4, 2, "/v/walk_vornel_0m12.4s-2.jpg"},
        {"/v/walk_vornel.jpg", 12.4, 13, "/v/walk_vornel_0m12.4s-13.jpg"},
        {"./walk_vornel.jpg", 12.4, 1, "./walk_vornel_0m12.4s.jpg"},
        {"/v.d/a.b_vornel.jpg", 1, 1, "/v.d/a.b_vornel_0m01.0s.jpg"},
        {"C:\\v/walk_vornel.jpg", 12.4, 1, "C:\\v/walk_vornel_0m12.4s.jpg"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(moment_still_name(c.filenamej, c.seconds, c.copy), c.name)
            << c.filenamej << " at " << c.seconds << " s, copy " << c.copy;
}

// A trail image with detail enough for JPEG's loss to show, were it a wrong picture.
cv::Mat trail_image()
{
    cv::Mat image(cv::Size(320, 180), CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < 40; ++i)
        cv::rectangle(image, cv::Rect(i * 7, 20 + i * 3 % 120, 30, 30), cv::Scalar(40 + i * 5, 250 - i * 4, 90 + i * 3),
                      cv::FILLED);
    return image;
}

// Close to `image` as a JPEG of it is: a few levels on average.
testing::AssertionResult jpeg_of(const std::string& path, const cv::Mat& image)
{
    const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
    if (read.size() != image.size())
        return testing::AssertionFailure() << path << " reads back as " << read.size() << ", not " << image.size();
    const double psnr = cv::PSNR(read, image);
    if (psnr < 35)
        return testing::AssertionFailure() << path << " is " << psnr << " dB from the frame";
    return testing::AssertionSuccess();
}

// The run's still image and every earlier still stay as they were; each save takes
// the next free name; no temporary is left behind.
TEST(MomentStill, SavesUnderNewNamesNeverReplacingAFile)
{
    const std::string dir = fresh_work_dir("engine_moment_still_names");
    const std::string filenamej = dir + "/walk_vornel.jpg";
    write_file(filenamej, "the run's still image");
    const cv::Mat image = trail_image();

    const std::string first = save_moment_still(filenamej, 12.4, image);
    EXPECT_EQ(first, dir + "/walk_vornel_0m12.4s.jpg");
    EXPECT_TRUE(jpeg_of(first, image));
    const std::string first_bytes = read_file(first);

    cv::Mat other = image.clone();
    cv::circle(other, {160, 90}, 40, cv::Scalar(255, 255, 255), cv::FILLED);
    EXPECT_EQ(save_moment_still(filenamej, 12.4, other), dir + "/walk_vornel_0m12.4s-2.jpg");
    EXPECT_TRUE(jpeg_of(dir + "/walk_vornel_0m12.4s-2.jpg", other));
    EXPECT_EQ(save_moment_still(filenamej, 12.43, image), dir + "/walk_vornel_0m12.4s-3.jpg");
    EXPECT_EQ(save_moment_still(filenamej, 75, image), dir + "/walk_vornel_1m15.0s.jpg");

    EXPECT_EQ(read_file(filenamej), "the run's still image");
    EXPECT_EQ(read_file(first), first_bytes);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk_vornel.jpg", "walk_vornel_0m12.4s.jpg",
                                                     "walk_vornel_0m12.4s-2.jpg", "walk_vornel_0m12.4s-3.jpg",
                                                     "walk_vornel_1m15.0s.jpg"}));
}

// Names held by a folder, a link to the run's still image and a link to nothing are
// taken names: passed over, and nothing is written through a link.
TEST(MomentStill, NamesHeldByFoldersAndLinksArePassedOver)
{
    const std::string dir = fresh_work_dir("engine_moment_still_taken");
    const std::string filenamej = dir + "/walk_vornel.jpg";
    write_file(filenamej, "the run's still image");
    fs::create_directory(dir + "/walk_vornel_0m03.0s.jpg");
    fs::create_symlink("walk_vornel.jpg", dir + "/walk_vornel_0m03.0s-2.jpg");
    fs::create_symlink("nowhere.jpg", dir + "/walk_vornel_0m03.0s-3.jpg");

    const std::string saved = save_moment_still(filenamej, 3, trail_image());

    EXPECT_EQ(saved, dir + "/walk_vornel_0m03.0s-4.jpg");
    EXPECT_TRUE(jpeg_of(saved, trail_image()));
    EXPECT_EQ(read_file(filenamej), "the run's still image");
    EXPECT_FALSE(fs::exists(dir + "/nowhere.jpg"));
    EXPECT_TRUE(fs::is_directory(dir + "/walk_vornel_0m03.0s.jpg"));
    EXPECT_EQ(files_in(dir).size(), 5u);
}

// The one step that names the file refuses a name in use, whatever holds it, and
// leaves both files as they were.
TEST(MomentStill, NamingStepRefusesANameInUse)
{
    const std::string dir = fresh_work_dir("engine_moment_still_step");
    write_file(dir + "/new.jpg", "new");
    write_file(dir + "/held.jpg", "held");
    fs::create_symlink("nowhere.jpg", dir + "/link.jpg");
    for (const char* name : {"held.jpg", "link.jpg"}) {
        const NewNamePlacement placement = put_under_new_name(dir + "/new.jpg", dir + "/" + name);
        EXPECT_FALSE(placement.placed) << name;
        EXPECT_TRUE(placement.taken) << name;
    }
    EXPECT_EQ(read_file(dir + "/held.jpg"), "held");
    EXPECT_EQ(read_file(dir + "/new.jpg"), "new");
    EXPECT_FALSE(fs::exists(dir + "/nowhere.jpg"));

    const NewNamePlacement placed = put_under_new_name(dir + "/new.jpg", dir + "/free.jpg");
    EXPECT_TRUE(placed.placed);
    EXPECT_EQ(read_file(dir + "/free.jpg"), "new");
    EXPECT_FALSE(fs::exists(dir + "/new.jpg"));

    const NewNamePlacement nowhere = put_under_new_name(dir + "/gone.jpg", dir + "/other.jpg");
    EXPECT_FALSE(nowhere.placed);
    EXPECT_FALSE(nowhere.taken);
    EXPECT_EQ(nowhere.reason, std::strerror(ENOENT));
}

// What a save fails with; "" where it succeeds.
std::string save_failure(const std::string& filenamej, const cv::Mat& image)
{
    try {
        save_moment_still(filenamej, 12.4, image);
    } catch (const RunFailure& failure) {
        return failure.what();
    }
    return "";
}

// A folder the user may read but not write into: a message naming the still, and no
// file. Root writes anywhere, so as root the save runs in a child process as nobody.
TEST(MomentStill, ReadOnlyFolderFailsNamingTheFileAndLeavesNothing)
{
    const ReachableWorkDir work("engine_moment_still_read_only");
    const std::string filenamej = work.path() + "/walk_vornel.jpg";
    write_file(filenamej, "the run's still image");
    fs::permissions(filenamej, fs::perms(0644));
    fs::permissions(work.path(), fs::perms(0555));
    std::string failure;
    if (geteuid() == 0) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const cv::Mat image = trail_image();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const std::string said = save_failure(filenamej, image);
            const bool sent = write(pipe_ends[1], said.data(), said.size()) == ssize_t(said.size());
            _exit(sent ? 0 : 3);
        }
        close(pipe_ends[1]);
        char block[4096];
        for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;)
            failure.append(block, std::size_t(got));
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    } else {
        failure = save_failure(filenamej, trail_image());
    }
    fs::permissions(work.path(), fs::perms(0755));

    EXPECT_NE(failure.find("walk_vornel_0m12.4s.jpg"), std::string::npos) << failure;
    EXPECT_NE(failure.find(std::strerror(EACCES)), std::string::npos) << failure;
    EXPECT_EQ(files_in(work.path()), (std::set<std::string>{"walk_vornel.jpg"}));
    EXPECT_EQ(read_file(filenamej), "the run's still image");
}

// Set in a child that strace watches: the run's still image to save a moment beside.
constexpr const char* traced_save = "VORNEL_TEST_TRACED_MOMENT_STILL";
// Begins the line on which that child says how its save went.
constexpr std::string_view save_said = "moment still save: ";

struct TracedSave {
    ProgramResult run;
    std::string said;                 // "" where it saved, else its failure; the child's own if it said nothing
    std::vector<std::string> calls;   // strace's lines, "name(args) = result"
};

// This test program again, running only `test` under strace (one thread: the save is
// on the main one), saving beside `filenamej`, with `inject` ("" for none) as strace's
// -e inject.
TracedSave save_traced(const std::string& test, const std::string& filenamej, const std::string& trace,
                       const std::string& inject)
{
    std::vector<std::string> argv = {"strace", "-y", "-s", "4096", "-o", trace, "-e",
                                     "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat"};
    if (!inject.empty())
        argv.insert(argv.end(), {"-e", "inject=" + inject});
    // /proc/self/exe would be strace's own once it runs.
    argv.insert(argv.end(), {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=MomentStill." + test});
    ProgramOptions options;
    options.env = {{traced_save, filenamej}};
    TracedSave traced{run_command(argv, options), "the child said nothing of its save", {}};
    std::istringstream out(traced.run.out);
    for (std::string line; std::getline(out, line);)
        if (line.rfind(save_said, 0) == 0)
            traced.said = line.substr(save_said.size());
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" = ") != std::string::npos && line[0] != '+' && line[0] != '-')
            traced.calls.push_back(line);
    return traced;
}

// Where the first of `calls` at or after `from` holding every one of `parts` is; calls.size() if none.
std::size_t call_with(const std::vector<std::string>& calls, std::size_t from, const std::vector<std::string>& parts)
{
    for (std::size_t i = from; i < calls.size(); ++i) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && calls[i].find(part) != std::string::npos;
        if (all)
            return i;
    }
    return calls.size();
}

// The still's data reaches the disk before its name does, and its folder's entries
// after; a disk that fails either sync fails the save, naming the still, with the
// system's words, never a success. strace watches this test's own program saving in a
// child, and fails its syncs as a failing disk would.
TEST(MomentStill, DataReachesTheDiskBeforeItsNameAndAFailedSyncFailsTheSave)
{
    if (const char* filenamej = std::getenv(traced_save)) {
        const std::string failure = save_failure(filenamej, trail_image());
        std::printf("\n%s%s\n", std::string(save_said).c_str(), failure.c_str());
        return;
    }
    const std::string dir = fs::canonical(fresh_work_dir("engine_moment_still_sync")).string();
    const std::string trace = (fs::path(dir).parent_path() / "engine_moment_still_sync.trace").string();
    const ProgramResult probe = run_command({"strace", "-o", trace, "true"});
    ASSERT_NE(probe.exit_status, 127) << "strace is missing: install-deps.sh installs it";
    if (probe.exit_status != 0)
        GTEST_SKIP() << "strace cannot trace processes here (" << probe.err << "): syncs can't be seen or failed";

    const std::string filenamej = dir + "/walk_vornel.jpg";
    const std::string still = dir + "/walk_vornel_0m12.4s.jpg";
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const struct {
        const char* what;
        const char* inject;
        const char* failure;  // what the failure says after the still's name; "" for a save
        bool saved;           // the still is there, whole, under its name
    } cases[] = {
        {"no sync fails", "", "", true},
        {"the still's data can't be synced", "fsync:error=EIO", "the still could not be written: ", false},
        {"its folder can't be synced", "fsync:error=EIO:when=2", "in place, but its folder could not be synced: ",
         true},
        {"folder syncs the file system doesn't do", "fsync:error=EINVAL:when=2", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        write_file(filenamej, "the run's still image");
        const TracedSave save = save_traced(test, filenamej, trace, c.inject);
        ASSERT_EQ(save.run.exit_status, 0) << save.run.err << save.run.out;
        if (*c.failure) {
            EXPECT_NE(save.said.find(still + ": " + c.failure), std::string::npos) << save.said;
            EXPECT_NE(save.said.find(std::strerror(EIO)), std::string::npos) << save.said;
        } else {
            EXPECT_EQ(save.said, "");
        }
        if (c.saved) {
            EXPECT_TRUE(jpeg_of(still, trail_image()));
            EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk_vornel.jpg", "walk_vornel_0m12.4s.jpg"}));
        } else {
            EXPECT_EQ(files_in(dir), (std::set<std::string>{"walk_vornel.jpg"}));
        }
        EXPECT_EQ(read_file(filenamej), "the run's still image");
        if (*c.inject)
            continue;

        // The temporary's data synced, then its rename to the still's name, then the folder synced.
        const std::vector<std::string>& calls = save.calls;
        const std::size_t data = call_with(calls, 0, {"fsync(", "</" , "/.walk_vornel_0m12.4s.jpg.", ") = 0"});
        ASSERT_LT(data, calls.size()) << "the still's data is not synced, in " << trace;
        const std::size_t named = call_with(calls, data, {"\"" + still + "\"", ") = 0"});
        ASSERT_LT(named, calls.size()) << "the still is not named after its data is synced, in " << trace;
        const std::size_t folder = call_with(calls, named, {"fsync(", "<" + dir + ">) = 0"});
        EXPECT_LT(folder, calls.size()) << "its folder is not synced after its name, in " << trace;
    }
}

TEST(MomentStill, NoPictureIsAFailureNamingTheFile)
{
    const std::string dir = fresh_work_dir("engine_moment_still_empty");
    const std::string failure = save_failure(dir + "/walk_vornel.jpg", cv::Mat());
    EXPECT_NE(failure.find("walk_vornel_0m12.4s.jpg"), std::string::npos) << failure;
    EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
