#include "command_line_run.hpp"

#include "trail_run.hpp"

#include <csignal>
#include <iostream>

namespace {

// The one thing a signal handler may touch; read by the run once per frame.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number)
{
    stop_signal = signal_number;
}

// Ctrl+C, SIGTERM, a closed terminal and a closed pipe on standard output (as
// with `vornel clip.mp4 | head`) end a run as Esc does, so the files it writes
// stay whole; a second signal ends the program at once.
void end_run_gracefully_on_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(signal_number, &action, nullptr);
}

}  // namespace

int run_command_line(const std::string& filename, bool display)
{
    end_run_gracefully_on_signals();

    RunOptions options;
    options.preview = display;
    options.stop_requested = [] { return stop_signal != 0; };
    // Said only once the run is under way, so a failing run prints just its failure.
    if (!display)
        options.started = [] { std::cerr << "vornel: no display found; running without the preview window\n"; };
    try {
        vornel(filename, options);
    } catch (const std::exception& failure) {
        std::cerr << "vornel: " << failure.what() << std::endl;
        return 1;
    }
    return stop_signal != 0 ? 128 + stop_signal : 0;
}
