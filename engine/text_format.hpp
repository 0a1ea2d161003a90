#pragma once
// How the run's names, numbers and times read in its lines and messages.

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

// A file name as messages show it: control characters (a newline, say) escaped.
std::string printable_name(std::string_view name);

// The shortest fixed form that reads back as the same double, with at least one
// digit after the point: 12.0, 7.3828125, 40.123046875.
std::string shortest_decimal(double value);

// Whole minutes and seconds, "m:ss", or "h:mm:ss" from an hour on.
std::string clock_time(double seconds);
// The same to the tenth of a second, rounded: "0:03.2", for a moment of the trail.
std::string clock_time_tenths(double seconds);

// "1920x1080".
std::string size_text(cv::Size size);
