#pragma once
// A run started from the command line: messages, signals and the exit status.

#include <string>

// The exit status of a run whose standard output was closed by its reader, as a shell
// shows a program ended by SIGPIPE.
inline constexpr int output_closed_status = 141;

// Runs the trail run on `filename` and returns the program's exit status:
// 0 done (or ended with Esc), 1 failed, 128 + N ended by signal N, 141 standard
// output closed (the run abandoned).
int run_command_line(const std::string& filename, bool display);
