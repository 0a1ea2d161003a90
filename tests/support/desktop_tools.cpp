/*
 * Drives and inspects real windows on an X display by running command-line tools through
 * run_command, each with the environment that on_display builds. wait_for_window turns a title
 * into a numeric id, which the other functions hand back to the tools as decimal text. Positions
 * are parsed from what the tools print, and pictures come back through an image file. A window or
 * picture that can't be found shows up as 0 or an empty result, so callers have to check for it.
 */
#include "desktop_tools.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ProgramOptions on_display(const std::string& display)
{
    ProgramOptions options;
    options.env = {{"DISPLAY", display},
                   {"QT_QPA_PLATFORM", std::nullopt},
                   {"QT_QPA_PLATFORMTHEME", std::nullopt},  // Qt's own dialog, which xdotool can type into
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"DESKTOP_SESSION", std::nullopt}};
    options.timeout_seconds = 90;
    return options;
}

std::string xdotool(const std::string& display, std::vector<std::string> args)
{
    // The two words go in front of the caller's, so {"key", "Return"} runs as "/usr/bin/env
    // xdotool key Return"; env does the PATH lookup.
    args.insert(args.begin(), {"/usr/bin/env", "xdotool"});
    ProgramOptions options = on_display(display);
    options.timeout_seconds = 60;
    return run_command(args, options).out;
}

unsigned long wait_for_window(const std::string& display, const std::string& name)
{
    // Asked again and again rather than with --sync: xdotool gives up at once where a
    // window it looks at goes in the meantime, as the program's short-lived ones do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        // xdotool reads the name as a regular expression: the anchors demand the whole title, and
        // characters such as "." or "(" in `name` keep their special meaning.
        const std::string found = xdotool(display, {"search", "--onlyvisible", "--name", "^" + name + "$"});
        // xdotool prints one id per line and stoul stops at the line break, so
        // "4194311\n4194320\n" gives 4194311. Output that doesn't begin with a digit, empty output
        // included, means another round.
        if (found.find_first_of("0123456789") == 0)
            return std::stoul(found);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

bool enter_in_file_dialog(const std::string& display, unsigned long dialog, const std::string& text)
{
    const std::string id = std::to_string(dialog);
    // A destroyed window makes xwininfo exit with an error, while one that is merely hidden still
    // answers but isn't IsViewable. Both count as closed.
    const auto shown = [&] {
        ProgramOptions options = on_display(display);
        options.timeout_seconds = 30;
        const ProgramResult info = run_command({"/usr/bin/env", "xwininfo", "-id", id}, options);
        return info.exit_status == 0 && info.out.find("IsViewable") != std::string::npos;
    };
    // Qt's dialog can clear its name field while it still fills its folder's list, taking
    // what was typed so far with it (seen on a loaded machine): then it is typed again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!shown())
            return true;
        // The typing below names no window and so goes to whichever has the focus; --sync waits
        // until the dialog really has it.
        xdotool(display, {"windowfocus", "--sync", id});
        if (attempt > 0)
            xdotool(display, {"key", "ctrl+a"});  // whatever the field kept is replaced
        xdotool(display, {"type", "--delay", "20", text});
        xdotool(display, {"key", "Return"});
        // Return closes the dialog with some delay, so each attempt gives it up to 15 seconds
        // before the text is typed again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (shown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !shown();
}

cv::Mat screenshot(const std::string& display, const std::string& path)
{
    ProgramOptions options = on_display(display);
    options.timeout_seconds = 60;
    // -y overwrites an earlier file instead of asking, and -draw_mouse 0 keeps the pointer out of
    // the pixels that tests compare. The extension of `path` picks the format, so exact colours
    // need a lossless one such as .png.
    run_command({"/usr/bin/env", "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-i",
                 display, "-frames:v", "1", path},
                options);
    return cv::imread(path);
}

cv::Rect window_on_screen(const std::string& display, unsigned long window)
{
    ProgramOptions options = on_display(display);
    options.timeout_seconds = 30;
    const std::string info = run_command({"/usr/bin/env", "xwininfo", "-id", std::to_string(window)}, options).out;
    // Takes the first number after the label, negative for a window that sticks out to the left or
    // top. The match is case-sensitive, so "Width" doesn't pick up xwininfo's "Border width". A
    // missing label gives 0, so a failed query ends as an empty rectangle.
    const auto number = [&](const std::string& label) {
        std::smatch match;
        return std::regex_search(info, match, std::regex(label + ":\\s+(-?\\d+)")) ? std::stoi(match[1]) : 0;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

cv::Rect frame_on_screen(const std::string& display, unsigned long window)
{
    ProgramOptions options = on_display(display);
    options.timeout_seconds = 30;
    const std::string id = std::to_string(window);
    cv::Rect rect = window_on_screen(display, window);
    const std::string extents =
        run_command({"/usr/bin/env", "xprop", "-id", id, "_NET_FRAME_EXTENTS"}, options).out;
    std::smatch match;
    // The property lists left, right, top, bottom. With "= 1, 1, 24, 5", a window at (101, 124) of
    // 300x200 becomes a frame at (100, 100) of 302x229. Without the property nothing matches and
    // the bare window is returned.
    if (std::regex_search(extents, match, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)"))) {
        const int left = std::stoi(match[1]), right = std::stoi(match[2]), top = std::stoi(match[3]),
                  bottom = std::stoi(match[4]);
        rect = cv::Rect(rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom);
    }
    return rect;
}

cv::Mat window_shot(const std::string& display, unsigned long window, const std::string& path)
{
    // The position is read before the picture is taken, so the window must stay put in between.
    const cv::Rect where = window_on_screen(display, window);
    const cv::Mat screen = screenshot(display, path);
    // Clipping changes the rectangle unless the window is wholly on the screen: x = -5 with width
    // 100 becomes x = 0 with width 95, and the result is an empty image. A failed screenshot has
    // no size and ends the same way.
    const cv::Rect shown = where & cv::Rect(0, 0, screen.cols, screen.rows);
    return shown == where && !where.empty() ? screen(where).clone() : cv::Mat();
}

WindowManager::WindowManager(const std::string& display)
{
    const std::string variable = "DISPLAY=" + display;  // made before fork
    pid_ = fork();
    if (pid_ == 0) {
        // Ends openbox even if the test dies without running the destructor. The signal is tied to
        // the thread that forked, so that thread has to live as long as this object is needed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        char* const argv[] = {const_cast<char*>("openbox"), nullptr};
        char* const envp[] = {const_cast<char*>(variable.c_str()), nullptr};
        execve("/usr/bin/openbox", argv, envp);
        // Reached only if execve fails; _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // Managing the screen once it has set its _NET_SUPPORTING_WM_CHECK on the root window.
    ProgramOptions options = on_display(display);
    options.timeout_seconds = 10;
    // Tries 100 times with 50 ms between, about 5 seconds plus the time xprop takes, then carries
    // on without an error.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (run_command({"/usr/bin/env", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, options).out.find("window id")
            != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WindowManager::~WindowManager()
{
    // The check matters: pid_ is -1 after a failed fork, and kill(-1, ...) would signal every
    // process the user may signal. waitpid then reaps the child, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

cv::Rect largest_patch(const cv::Mat& screen, const cv::Scalar& colour)
{
    if (screen.empty())
        return {};
    cv::Mat mask, labels, stats, centres;
    // Equal lower and upper bounds keep only pixels of exactly this colour, given in blue, green,
    // red order as imread delivers them.
    cv::inRange(screen, colour, colour, mask);
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centres);
    int largest = 0;
    // Label 0 is the background, so counting starts at 1 and 0 can stand for "none yet". Between
    // equal areas the first label wins.
    for (int i = 1; i < count; ++i)
        if (largest == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = i;
    if (largest == 0)
        return {};
    // This is the bounding box, so it can also hold pixels of other colours, such as the lettering
    // on a button.
    return {stats.at<int>(largest, cv::CC_STAT_LEFT), stats.at<int>(largest, cv::CC_STAT_TOP),
            stats.at<int>(largest, cv::CC_STAT_WIDTH), stats.at<int>(largest, cv::CC_STAT_HEIGHT)};
}
