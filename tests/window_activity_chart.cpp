// The run's activity drawn in the chooser, as a person sees it on the screen: the
// built program under Xvfb, started as "Open with" starts it.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A black scene where, in the middle third only, a white square moves; before it
// nothing moves, and after it the square is gone.
std::vector<cv::Mat> moving_in_the_middle_third(int count, cv::Size size)
{
    std::vector<cv::Mat> frames;
    const int side = size.height / 3;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
        if (i >= count / 3 && i < 2 * count / 3) {
            const int x = 4 + (i - count / 3) * (size.width - side - 8) / (count / 3);
            cv::rectangle(frame, cv::Rect(x, size.height / 3, side, side), cv::Scalar::all(255), cv::FILLED);
        }
        frames.push_back(frame);
    }
    return frames;
}

// The first and last column of the row of `screen` that holds the most pixels within
// `tolerance` of `colour` (BGR): the extent of a line or bar drawn across; {-1, -1}
// where no pixel is near.
std::pair<int, int> widest_row_of(const cv::Mat& screen, const cv::Scalar& colour, int tolerance)
{
    cv::Mat near;
    const cv::Scalar t = cv::Scalar::all(tolerance);
    cv::inRange(screen, colour - t, colour + t, near);
    int best_row = -1, best_count = 0;
    for (int y = 0; y < near.rows; ++y)
        if (const int count = cv::countNonZero(near.row(y)); count > best_count) {
            best_count = count;
            best_row = y;
        }
    if (best_row < 0)
        return {-1, -1};
    int first = -1, last = -1;
    for (int x = 0; x < near.cols; ++x)
        if (near.at<uchar>(best_row, x)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

}  // namespace

// After the run the chart stands under the status line: the level of 5 dashed across
// the whole plot, and green marks under it only where frames were kept, over the
// middle third of the movie's time.
TEST(ActivityChartOnXvfb, KeptMarksStandOverTheMiddleThirdOfTheMovieWhereItMoves)
{
    char pattern[] = "/tmp/vornel-chart-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string movie = dir + "/middle.avi";
    write_lossless_movie(movie, moving_in_the_middle_third(180, {160, 120}));

    XvfbDisplay display("1280x1024");
    const WindowManager manager(display.name());
    auto program = std::async(std::launch::async, [&] { return run_program({"--window", movie}, on_display(display.name())); });
    const unsigned long window = wait_for_window(display.name(), "Vornel");
    ASSERT_NE(0u, window);
    for (int i = 0; i < 600 && !fs::exists(dir + "/middle_vornel.jpg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(dir + "/middle_vornel.jpg"));

    // The chooser is drawn again once the run has returned.
    const cv::Rect chooser = frame_on_screen(display.name(), window);
    const cv::Scalar kept_colour(74, 157, 46), level_colour(43, 130, 217);  // BGR
    cv::Mat screen;
    std::pair<int, int> kept{-1, -1}, level{-1, -1};
    for (int attempt = 0; attempt < 100; ++attempt) {
        screen = screenshot(display.name(), dir + "/screen.png")(chooser);
        kept = widest_row_of(screen, kept_colour, 12);
        level = widest_row_of(screen, level_colour, 40);
        if (kept.first >= 0 && level.first >= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cv::imwrite(fresh_work_dir("window_activity_chart") + "/screen.png", screen);
    ASSERT_GE(kept.first, 0) << "no kept marks on the screen";
    ASSERT_GE(level.first, 0) << "no level of 5 on the screen";

    // Positions along the plot, 0 at its left edge and 1 at its right.
    const double width = level.second - level.first;
    ASSERT_GT(width, 200);
    const double from = (kept.first - level.first) / width, to = (kept.second - level.first) / width;
    EXPECT_NEAR(from, 1.0 / 3, 0.06);
    EXPECT_NEAR(to, 2.0 / 3, 0.06);

    // Below the chart, the still image, whole at the movie's size: the last composite
    // is black but for the last place of the square, which has gone.
    cv::Mat black;
    cv::inRange(screen, cv::Scalar::all(0), cv::Scalar::all(8), black);
    std::vector<std::vector<cv::Point>> patches;
    cv::findContours(black, patches, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Rect image;
    for (const auto& patch : patches)
        if (const cv::Rect box = cv::boundingRect(patch); box.area() > image.area())
            image = box;
    EXPECT_EQ(cv::Size(160, 120), image.size());

    ASSERT_TRUE(request_window_close(display.name(), window));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    fs::remove_all(dir);
}
