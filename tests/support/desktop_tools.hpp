#pragma once
// What tests of real windows share: the program's environment on a display, xdotool,
// screenshots, where a window stands with its window manager's frame, and a window
// manager of their own.

#include "run_program.hpp"

#include <opencv2/core.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

// The program's environment on `display`, with no desktop's theme or dialogs.
ProgramOptions on_display(const std::string& display);

// Runs xdotool with `args` on `display`; its standard output.
std::string xdotool(const std::string& display, std::vector<std::string> args);

// The first window whose whole name is `name`, once it shows; 0 if none does.
unsigned long wait_for_window(const std::string& display, const std::string& name);

// Types `text` into the file dialog `dialog` and presses Return, again where the dialog
// is still there a while later; true once it has gone.
bool enter_in_file_dialog(const std::string& display, unsigned long dialog, const std::string& text);

// The whole screen, as the X server has it, also written to `path`.
cv::Mat screenshot(const std::string& display, const std::string& path);

// Where `window` itself stands on the screen, without any frame.
cv::Rect window_on_screen(const std::string& display, unsigned long window);

// Where `window` stands on the screen with its window manager's frame, as far as
// the window manager says (_NET_FRAME_EXTENTS); the window alone where there is none.
cv::Rect frame_on_screen(const std::string& display, unsigned long window);

// What `window` shows, as the screen has it (whatever covers it included); the
// whole screen is written to `path`. Empty where the window is off the screen.
cv::Mat window_shot(const std::string& display, unsigned long window, const std::string& path);

// Openbox, a small window manager, on `display` while this object lives.
class WindowManager {
public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid_ = -1;
};

// The largest patch of exactly `colour` on `screen` (a flat button, say); empty if none.
cv::Rect largest_patch(const cv::Mat& screen, const cv::Scalar& colour);
