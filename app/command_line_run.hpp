#pragma once
// A run started from the command line: messages, signals and the exit status.

#include <string>

struct CommandLineRun {
    bool display = true;    // a display is reached: the preview shows
    int screen_width = 0;   // room for the preview; 0 where unknown
    int screen_height = 0;
};

// Runs the trail run on `filename` and returns the program's exit status:
// 0 done (or ended with Esc), 1 failed, 128 + N ended by signal N.
int run_command_line(const std::string& filename, const CommandLineRun& how);
