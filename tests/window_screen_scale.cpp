// On a screen of twice the dots per inch (a laptop at 200%) the chooser is the same
// window twice as large, drawn sharp at that size, rather than larger text crammed
// into the pixel sizes of a 96-dpi screen.

#include "desktop_tools.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

namespace {

// The chooser as it first shows on a screen of `dpi`, in grey, cut from a screenshot
// once two screenshots a moment apart agree (it has finished drawing).
cv::Mat chooser_at(int dpi, const std::string& dir)
{
    const XvfbDisplay display("2560x1600", dpi);
    const std::string x = display.name();
    auto program = std::async(std::launch::async, [&] { return run_program({}, on_display(x)); });
    const unsigned long window = wait_for_window(x, "Vornel");
    cv::Mat shot;
    if (window != 0) {
        std::istringstream geometry(xdotool(x, {"getwindowgeometry", "--shell", std::to_string(window)}));
        cv::Rect where;
        for (std::string line; std::getline(geometry, line);) {
            const std::string value = line.substr(line.find('=') + 1);
            if (line.rfind("X=", 0) == 0) where.x = std::stoi(value);
            if (line.rfind("Y=", 0) == 0) where.y = std::stoi(value);
            if (line.rfind("WIDTH=", 0) == 0) where.width = std::stoi(value);
            if (line.rfind("HEIGHT=", 0) == 0) where.height = std::stoi(value);
        }
        cv::Mat before;
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const cv::Mat screen = screenshot(x, dir + "/screen-" + std::to_string(dpi) + ".png");
            cv::cvtColor(screen(where & cv::Rect(0, 0, screen.cols, screen.rows)), shot, cv::COLOR_BGR2GRAY);
            if (!before.empty() && before.size() == shot.size() && cv::norm(before, shot, cv::NORM_INF) == 0)
                break;
            before = shot.clone();
        }
        request_window_close(x, window);
    }
    program.wait();
    return shot;
}

// How sharp an image is: the mean strength of its second differences.
double sharpness(const cv::Mat& gray)
{
    cv::Mat edges;
    cv::Laplacian(gray, edges, CV_32F);
    return cv::mean(cv::abs(edges))[0];
}

}  // namespace

TEST(ScreenScale, AtTwiceTheDotsPerInchTheChooserIsTheSameWindowTwiceAsLargeAndSharp)
{
    const std::string dir = fresh_work_dir("window_screen_scale");
    const cv::Mat normal = chooser_at(96, dir);
    const cv::Mat doubled = chooser_at(192, dir);
    ASSERT_FALSE(normal.empty());
    ASSERT_FALSE(doubled.empty());
    // Side by side, for a person to look at: the 96-dpi window, doubled, and the 192-dpi one.
    cv::Mat enlarged;
    cv::resize(normal, enlarged, normal.size() * 2, 0, 0, cv::INTER_LINEAR);
    cv::Mat side_by_side(std::max(enlarged.rows, doubled.rows), enlarged.cols + doubled.cols, CV_8UC1, cv::Scalar(255));
    enlarged.copyTo(side_by_side(cv::Rect(0, 0, enlarged.cols, enlarged.rows)));
    doubled.copyTo(side_by_side(cv::Rect(enlarged.cols, 0, doubled.cols, doubled.rows)));
    cv::imwrite(dir + "/chooser-96-doubled-and-192.png", side_by_side);
    SCOPED_TRACE("side by side: " + dir + "/chooser-96-doubled-and-192.png");

    // Every length doubled: the window, and so its gaps and button.
    EXPECT_NEAR(double(doubled.cols) / normal.cols, 2.0, 0.03) << normal.size() << " and " << doubled.size();
    EXPECT_NEAR(double(doubled.rows) / normal.rows, 2.0, 0.03) << normal.size() << " and " << doubled.size();

    // The same picture: halved, the 192-dpi window is the 96-dpi one, up to how text
    // falls on the pixels.
    cv::Mat halved;
    cv::resize(doubled, halved, normal.size(), 0, 0, cv::INTER_AREA);
    cv::Mat difference;
    cv::absdiff(halved, normal, difference);
    EXPECT_LT(cv::mean(difference)[0], 6.0);

    // Sharp: drawn at its size, not the 96-dpi window scaled up.
    EXPECT_GT(sharpness(doubled(cv::Rect(0, 0, enlarged.cols, enlarged.rows) & cv::Rect({}, doubled.size()))),
              1.3 * sharpness(enlarged(cv::Rect(0, 0, doubled.cols, doubled.rows) & cv::Rect({}, enlarged.size()))));
}
