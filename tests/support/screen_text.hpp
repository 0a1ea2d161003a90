#pragma once
// Text as a window of the program draws it, drawn by Qt in the test on the same
// display, and found on a screenshot: what a person reading the screen would see.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QString>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "xvfb_display.hpp"

// Qt in the test itself, on the test's display, to draw the text the window should show.
struct QtOnDisplay {
    explicit QtOnDisplay(const std::string& display)
        : args{"window_test", "-platform", "xcb", "-display", display},
          argv{args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr},
          application(argc, argv)
    {
    }
    std::string args[5];
    char* argv[6];
    int argc = 5;
    QApplication application;
};

// A suite whose tests share one private display and one Qt application on it: Qt
// allows a single application object in a process.
class QtSuiteOnXvfb : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display_ = new XvfbDisplay;
        qt_ = new QtOnDisplay(display_->name());
    }
    static void TearDownTestSuite()
    {
        delete qt_;
        qt_ = nullptr;
        delete display_;
        display_ = nullptr;
    }

    static inline XvfbDisplay* display_ = nullptr;
    static inline QtOnDisplay* qt_ = nullptr;
};

// The status line as the window draws it, by Qt on the same display: `text`, whole;
// wrapped to `width` pixels where it is given, as the window wraps a long text.
inline cv::Mat status_line_showing(const QString& text, int width = 0)
{
    QLabel label;
    label.setAlignment(Qt::AlignHCenter);
    QFont font = label.font();
    font.setPointSize(12);
    label.setFont(font);
    label.setTextFormat(Qt::PlainText);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setText(text);
    if (width > 0) {
        label.setWordWrap(true);
        label.setFixedWidth(width);
        label.resize(width, label.heightForWidth(width));
    } else {
        label.resize(label.sizeHint());  // not adjustSize(), which caps a window at 2/3 of the screen
    }
    const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB888);
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()), image.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Where `screen` shows `part`, or (-1, -1).
inline cv::Point where_shown(const cv::Mat& screen, const cv::Mat& part)
{
    if (screen.empty() || screen.cols < part.cols || screen.rows < part.rows)
        return {-1, -1};
    cv::Mat difference;
    cv::matchTemplate(screen, part, difference, cv::TM_SQDIFF);
    double least = 0;
    cv::Point at;
    cv::minMaxLoc(difference, &least, nullptr, &at);
    // The sums behind the match carry rounding; a real difference is thousands per pixel.
    return least < static_cast<double>(part.total()) ? at : cv::Point(-1, -1);
}

inline bool shows(const cv::Mat& screen, const cv::Mat& part)
{
    return where_shown(screen, part) != cv::Point(-1, -1);
}
