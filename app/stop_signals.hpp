#pragma once

#include <array>
#include <csignal>
// Ctrl+C, SIGTERM, a closed terminal and a closed pipe on standard output (as with
// `vornel clip.mp4 | head`) end a run as Esc does, so that the files it writes stay whole.

// While one of these lives, the first such signal is only noted, for the run to see
// between frames; a second one ends the program at once. The previous handling
// comes back when it goes.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Until the run has its output files open there is nothing to finish: a signal
    // ends the program at once. From this call on, the first one is only noted.
    void outputs_opened() const;

    // The number of the signal caught, or 0.
    int caught() const;

private:
    std::array<struct sigaction, 4> previous_;  // the handling in force before
};

// Writes past the process's file-size limit fail with an error the run can report,
// rather than ending the program.
void hear_file_size_limits();
