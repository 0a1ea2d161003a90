#pragma once
// A run started from the command line: messages, signals and the exit status.

#include "trail_video_writer.hpp"  // TrailVideoKind

#include <string>

// Runs the trail run on `filename`, writing its trail video as `kind`, and returns the program's exit status:
// 0 done (or ended with Esc), 1 failed, 128 + N ended by signal N, 141 standard
// output closed (the run abandoned).
int run_command_line(const std::string& filename, bool display, TrailVideoKind kind);
