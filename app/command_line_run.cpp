#include "command_line_run.hpp"

#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <iostream>

int run_command_line(const std::string& filename, bool display)
{
    const StopSignals stop_signals;

    RunOptions options;
    options.preview = display;
    options.stop_requested = [&stop_signals] { return stop_signals.caught() != 0; };
    // Said only once the run is under way, so a failing run prints just its failure.
    if (!display)
        options.started = [] { std::cerr << "vornel: no display found; running without the preview window\n"; };
    try {
        vornel(filename, options);
    } catch (const std::exception& failure) {
        std::cerr << "vornel: " << failure.what() << std::endl;
        return 1;
    }
    return stop_signals.caught() != 0 ? 128 + stop_signals.caught() : 0;
}
