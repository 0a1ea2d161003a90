#pragma once
// Movies the tests make for themselves, written losslessly so every pixel read back is known.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// FFV1 in an AVI: reads back bit for bit. Width and height must be even.
void write_lossless_movie(const std::string& path, const std::vector<cv::Mat>& frames, double fps = 30);

// Every frame of a movie, in order, through the same back end the program uses.
std::vector<cv::Mat> read_movie(const std::string& path);

// A still grey scene with a bright square that moves `step` pixels a frame,
// starting at `first_moving_frame` (earlier frames are still). Deterministic.
std::vector<cv::Mat> moving_square_frames(int count, cv::Size size = {64, 48}, int first_moving_frame = 17,
                                          int step = 2);

// An empty folder for one test, under the build tree: <work>/<name>.
std::string fresh_work_dir(const std::string& name);
