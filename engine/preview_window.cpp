#include "preview_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

PreviewWindow::PreviewWindow(bool shown, int max_width, int max_height, std::function<cv::Point(cv::Size)> spot)
    : shown_(shown), max_width_(max_width), max_height_(max_height), spot_(std::move(spot))
{
}

PreviewWindow::~PreviewWindow()
{
    close();
}

cv::Size PreviewWindow::drawn_size(cv::Size size) const
{
    double scale = 1;
    if (max_width_ > 0)
        scale = std::min(scale, double(max_width_) / size.width);
    if (max_height_ > 0)
        scale = std::min(scale, double(max_height_) / size.height);
    return {std::max(1, int(size.width * scale)), std::max(1, int(size.height * scale))};
}

void PreviewWindow::fit(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted)
{
    // Near full size, dropping a row or column in ten is not to be seen and costs least;
    // further down, neighbours are averaged so that fine trails don't shimmer.
    const bool near_full_size = drawn.width * 4 >= im_sub.cols * 3;
    cv::resize(im_sub, fitted, drawn, 0, 0, near_full_size ? cv::INTER_NEAREST : cv::INTER_LINEAR);
}

void PreviewWindow::show(const cv::Mat& im_sub, const cv::Mat& fitted)
{
    if (!shown_)
        return;
    const cv::Size drawn = drawn_size(im_sub.size());
    if (!opened_) {
        // Without the library's toolbar and status bar, and resizable, so that a movie
        // larger than the screen is shown whole, scaled down with its aspect kept.
        try {
            cv::namedWindow(preview_title, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
            cv::resizeWindow(preview_title, drawn.width, drawn.height);
            // Placed by the library's own call, which both of its window systems obey.
            if (spot_) {
                const cv::Point spot = spot_(drawn);
                cv::moveWindow(preview_title, spot.x, spot.y);
            }
        } catch (const cv::Exception&) {
            // A Windows service, or Wine without a display driver: no window can be made.
            shown_ = false;
            failed_ = true;
            return;
        }
        opened_ = true;
    }
    drawn_ = drawn;
    if (drawn == im_sub.size())
        cv::imshow(preview_title, im_sub);
    else if (fitted.size() == drawn)
        cv::imshow(preview_title, fitted);
    else {
        fit(im_sub, drawn, fitted_);
        cv::imshow(preview_title, fitted_);
    }
}

bool PreviewWindow::stop_asked()
{
    if (!shown_ || !opened_)
        return false;
    // The library's wait runs over what it is asked for by its timer's slack, whatever
    // it draws (with Qt about 1.7 ms of every 10): asked for that much less, the wait
    // lasts the 10 ms it should.
    const int asked = std::max(1, key_wait_ms - int(std::lround(overrun_ms_)));
    const auto began = std::chrono::steady_clock::now();
    const int key = cv::waitKey(asked);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    // Neither a wait a key ended early nor one far longer than asked (the program
    // stopped, the machine busy) says anything of the slack.
    const double over = took - asked;
    if (key == -1 && over < key_wait_ms)
        overrun_ms_ = std::clamp(0.9 * overrun_ms_ + 0.1 * over, 0.0, double(key_wait_ms - 1));
    if (key == escape_key)
        return true;
    // A size given before the window first shows may be lost to the toolkit's first
    // layout (a fresh chooser's first preview stayed at its default 400x300): once
    // the window is up, it is given again where it did not take.
    if (size_checks_ < 5) {
        ++size_checks_;
        if (cv::getWindowImageRect(preview_title).size() != drawn_)
            cv::resizeWindow(preview_title, drawn_.width, drawn_.height);
    }
    // A closed window is gone from the library's list; showing again would bring it back.
    return cv::getWindowProperty(preview_title, cv::WND_PROP_VISIBLE) < 1;
}

void PreviewWindow::close()
{
    if (shown_ && opened_)
        cv::destroyAllWindows();
    opened_ = false;
    size_checks_ = 0;
}
