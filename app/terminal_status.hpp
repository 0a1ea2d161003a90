#pragma once
// A status line on standard error while a run lasts, when that is a terminal:
// the movie's position and length, the percentage, the frames kept and the time
// left, redrawn in place. Elsewhere (a pipe, a file) it prints nothing.

#include "trail_run.hpp"

#include <chrono>
#include <string>

class TerminalStatus {
public:
    explicit TerminalStatus(const std::string& movie);
    ~TerminalStatus();  // clears the line

    // Redraws the line, at most a few times a second.
    void update(const RunProgress& progress);

    // Takes the line off the screen, so that what is printed next starts clean.
    void clear();

    // Around a progress line: the line makes way only where standard output shares
    // its terminal, and comes back at once below the progress line.
    void step_aside();
    void come_back(const RunProgress& progress);

    // Whether progress lines and the status line share a screen.
    bool shares_screen() const { return shares_screen_; }
    // Where they do: the progress line `line` with the status line redrawn below it,
    // in one write, so that the status line is never seen away from the bottom.
    // False when standard output was closed.
    bool print_with_line(const std::string& line, const RunProgress& progress);

private:
    std::string line_text(const RunProgress& progress) const;

    bool active_;
    bool shares_screen_;  // standard output writes to the same terminal
    std::string movie_;
    bool shown_ = false;
    bool owed_ = false;  // cleared for other output; drawn again at the next update
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point next_draw_;
};
