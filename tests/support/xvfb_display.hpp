#pragma once
// A private X display for tests that need real windows: an Xvfb server that lives
// as long as this object.

#include <string>
#include <sys/types.h>

class XvfbDisplay {
public:
    // Starts Xvfb on a free display number, at `dpi` dots per inch where given (the
    // server's own choice otherwise); throws std::runtime_error if it can't.
    explicit XvfbDisplay(const std::string& screen_size = "1280x800", int dpi = 0);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The display string, ":N", for the DISPLAY variable.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Asks `window` to close as a window manager does when its close box is clicked:
// Xvfb runs none, and xdotool can only destroy a window. False if the display can't be
// reached or the window is already gone.
bool request_window_close(const std::string& display, unsigned long window);
