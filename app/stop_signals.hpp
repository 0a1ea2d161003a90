#pragma once
// Ctrl+C and the other ways a terminal or the system asks a program to stop end a
// run as Esc does, so that the files it writes stay whole. On Linux: SIGINT,
// SIGTERM, SIGHUP and a closed pipe on standard output (`vornel clip.mp4 | head`);
// on Windows: Ctrl+C, Ctrl+Break and the console window being closed.
// stop_signals_posix.cpp and stop_signals_windows.cpp hold the two versions.

// While one of these lives, the first such request is only noted, for the run to see
// between frames; a second one ends the program at once. The previous handling
// comes back when it goes. One lives at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Until the run has its output files open there is nothing to finish: a request
    // ends the program at once. From this call on, the first one is only noted.
    void outputs_opened() const;

    // The number of the signal caught (on Windows: 2 for Ctrl+C, 21 for Ctrl+Break,
    // 1 for a closed console), or 0. The program's exit status is 128 plus it.
    int caught() const;
};
