#include "preview_window.hpp"

#include "trail_run.hpp"

#include <algorithm>
#include <opencv2/highgui.hpp>

PreviewWindow::PreviewWindow(bool shown, int max_width, int max_height)
    : shown_(shown), max_width_(max_width), max_height_(max_height)
{
}

PreviewWindow::~PreviewWindow()
{
    close();
}

void PreviewWindow::show(const cv::Mat& im_sub)
{
    if (!shown_)
        return;
    if (!opened_) {
        // Without the library's toolbar and status bar, and resizable, so that a movie
        // larger than the screen is shown whole, scaled down with its aspect kept.
        cv::namedWindow(preview_title, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
        double scale = 1;
        if (max_width_ > 0)
            scale = std::min(scale, double(max_width_) / im_sub.cols);
        if (max_height_ > 0)
            scale = std::min(scale, double(max_height_) / im_sub.rows);
        cv::resizeWindow(preview_title, std::max(1, int(im_sub.cols * scale)), std::max(1, int(im_sub.rows * scale)));
        opened_ = true;
    }
    cv::imshow(preview_title, im_sub);
}

bool PreviewWindow::stop_asked()
{
    if (!shown_ || !opened_)
        return false;
    if (cv::waitKey(key_wait_ms) == escape_key)
        return true;
    // A closed window is gone from the library's list; showing again would bring it back.
    return cv::getWindowProperty(preview_title, cv::WND_PROP_VISIBLE) < 1;
}

void PreviewWindow::close()
{
    if (shown_ && opened_)
        cv::destroyAllWindows();
    opened_ = false;
}
