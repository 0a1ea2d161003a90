#include "xvfb_display.hpp"

#include <X11/Xlib.h>
#include <cerrno>
#include <dlfcn.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int start_timeout_ms = 20000;  // generous: the machine is shared

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& screen_size, int dpi)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("Xvfb: pipe failed");
    // Made before fork: a child of a threaded test may not allocate.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = screen_size + "x24";
    // -noreset: by default the server resets when its last client leaves, and drops a
    // client that connects meanwhile, as a program started right after an xdotool call.
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    if (dpi > 0)
        words.insert(words.end(), {"-dpi", std::to_string(dpi)});
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error("Xvfb: fork failed");
    }
    if (pid == 0) {
        // The server must not outlive a test that dies without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(ready[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(ready[1]);

    // Xvfb writes the display number it chose, then a line end, once it accepts clients.
    std::string number;
    bool complete = false;
    while (!complete) {
        pollfd fds = {ready[0], POLLIN, 0};
        const int polled = poll(&fds, 1, start_timeout_ms);
        if (polled < 0 && errno == EINTR)
            continue;
        char c;
        if (polled <= 0 || read(ready[0], &c, 1) != 1)
            break;
        if (c == '\n')
            complete = !number.empty();
        else
            number += c;
    }
    close(ready[0]);
    if (!complete) {
        stop(pid);
        throw std::runtime_error("Xvfb did not start");
    }
    pid_ = pid;
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay()
{
    stop(pid_);
}

bool request_window_close(const std::string& display, unsigned long window)
{
    // Loaded at run time: the tests link no X library of their own.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xlib)
        return false;
    const auto open_display = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(xlib, "XOpenDisplay"));
    const auto intern_atom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(xlib, "XInternAtom"));
    const auto send_event = reinterpret_cast<decltype(&XSendEvent)>(dlsym(xlib, "XSendEvent"));
    const auto close_display = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(xlib, "XCloseDisplay"));
    const auto sync = reinterpret_cast<decltype(&XSync)>(dlsym(xlib, "XSync"));
    const auto set_error_handler = reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
    Display* connection = open_display && intern_atom && send_event && close_display && sync && set_error_handler
                              ? open_display(display.c_str())
                              : nullptr;
    bool sent = false;
    if (connection) {
        // The window may close on its own between finding it and this request: Xlib's
        // own handler would end the test for the BadWindow that follows.
        static bool refused;
        refused = false;
        const XErrorHandler before = set_error_handler([](Display*, XErrorEvent*) {
            refused = true;
            return 0;
        });
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = intern_atom(connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(intern_atom(connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        send_event(connection, window, False, NoEventMask, &event);
        sync(connection, False);  // any refusal arrives by now
        sent = !refused;
        set_error_handler(before);
        close_display(connection);
    }
    dlclose(xlib);
    return sent;
}
