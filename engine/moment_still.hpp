#pragma once
// A still of the trail as it stood at one moment of the movie, saved beside the run's
// own still image: "/v/walk_vornel.jpg" at 12.4 s gives "/v/walk_vornel_0m12.4s.jpg".
// It never replaces a file: where its name is taken, it is "..._0m12.4s-2.jpg", "-3"...

#include "run_failure.hpp"

#include <opencv2/core.hpp>
#include <string>

// The moment as names show it: whole minutes, then seconds to a tenth with two digits
// before the point. 12.4 → "0m12.4s", 5 → "0m05.0s", 62.5 → "1m02.5s", 3600 → "60m00.0s".
// Rounded to the nearest tenth first (59.96 → "1m00.0s"); below 0 or not a number, 0.
std::string moment_text(double seconds);

// The still's name for the run's still image `filenamej` at `seconds`; `copy` 2 and up
// for the names after the first: "/v/walk_vornel_0m12.4s-2.jpg". Pure: touches no file.
std::string moment_still_name(const std::string& filenamej, double seconds, int copy = 1);

// Writes `image` (BGR) as a JPEG under the first free name of moment_still_name's and
// returns that name. Whole or not at all: written to a temporary, read back and synced
// to the disk, then given a name nothing held, never replacing a file, and its folder
// synced. Throws RunFailure naming the file.
std::string save_moment_still(const std::string& filenamej, double seconds, const cv::Mat& image);
