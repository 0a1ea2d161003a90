#pragma once
// How the program starts on each system: its arguments in UTF-8 and the console it
// was given. process_start_posix.cpp and process_start_windows.cpp hold the versions.

#include <string>
#include <vector>

// The command line's arguments after the program's name, in UTF-8. On Windows they
// come through the wide-character API: main's argv there holds only what the
// narrow code page can.
std::vector<std::string> program_arguments(int argc, char** argv);

// The program's own path in UTF-8: argv[0], or on Windows the module's own file name in
// full, which keeps a folder named in any script.
std::string program_path(char** argv);

// Makes the console, where there is one, show UTF-8 as such. On Windows, a console
// opened just for this program (it was started from Explorer or the Start menu) is
// let go, so that no empty console window stands beside the program's windows.
void settle_console();

// Turns Qt's high-DPI scaling on, before the application object is made: sizes in
// pixels (the window's 500x350, its gaps) grow with the screen's scale as its fonts
// do, so that at 200% the window is the 100% one twice as large, and sharp.
void use_screen_scaling();

// The Qt platforms to try, in order, for Qt's "-platform" option; nullptr where Qt's
// own choice serves. On Linux the offscreen one comes last, so that a run without a
// display still runs, without its preview.
const char* display_platforms();

// Writes past the process's file-size limit fail with an error the run can report,
// rather than ending the program.
void hear_file_size_limits();
