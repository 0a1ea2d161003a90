#pragma once
// Checks the tests share: how many lines a text holds, and whether two images are the
// same to the bit, saying where they differ when they aren't.

#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <string>

// The lines of `text`: its newlines.
inline int lines_in(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// `actual` is `expected` to the bit: same size, type and every element; an empty
// image is no picture of anything and never the same as one.
inline testing::AssertionResult same_image(const cv::Mat& actual, const cv::Mat& expected)
{
    if (actual.empty() || expected.empty())
        return testing::AssertionFailure() << (actual.empty() ? "the image" : "the expected image") << " is empty";
    if (actual.size() != expected.size() || actual.type() != expected.type())
        return testing::AssertionFailure() << "size or type differs: " << actual.size() << " type " << actual.type()
                                           << " against " << expected.size() << " type " << expected.type();
    cv::Mat diff;
    cv::absdiff(actual, expected, diff);
    const cv::Mat flat = diff.reshape(1);
    const int differing = cv::countNonZero(flat);
    if (differing == 0)
        return testing::AssertionSuccess();
    cv::Point at;
    cv::minMaxLoc(flat, nullptr, nullptr, nullptr, &at);
    const auto value = [&at](const cv::Mat& image) {
        cv::Mat one;
        image.reshape(1)(cv::Rect(at, cv::Size(1, 1))).convertTo(one, CV_64F);
        return one.at<double>(0);
    };
    const int channels = actual.channels();
    return testing::AssertionFailure() << differing << " elements differ; first worst at x=" << at.x / channels
                                       << " y=" << at.y << " channel " << at.x % channels << ": " << value(actual)
                                       << " against " << value(expected);
}
