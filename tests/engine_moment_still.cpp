// "Save this still": the trail at a moment, saved beside the run's still image under a
// name of its own that never replaces a file, whole or not at all.

#include "moment_still.hpp"
#include "test_movies.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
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

TEST(MomentStill, NoPictureIsAFailureNamingTheFile)
{
    const std::string dir = fresh_work_dir("engine_moment_still_empty");
    const std::string failure = save_failure(dir + "/walk_vornel.jpg", cv::Mat());
    EXPECT_NE(failure.find("walk_vornel_0m12.4s.jpg"), std::string::npos) << failure;
    EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
