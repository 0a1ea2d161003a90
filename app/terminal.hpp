#pragma once
// What the program asks of the terminal it may run in. The one place that talks to
// the system about it: a version for another system sits beside terminal_posix.cpp.

#include <cstddef>
#include <string>

// Whether standard error is a terminal, where a status line and hints make sense.
bool error_output_is_terminal();

// Whether the program was started from a terminal: standard input or standard error
// is one (a shell's console on Windows), as they are not for a program a desktop starts.
bool started_from_terminal();

// Whether that terminal redraws a line in place ("\r", "\033[K"): a console that
// refused its VT mode would show the codes as they are.
bool terminal_draws_in_place();

// Whether standard output goes to the same terminal as standard error: only then do
// the progress lines and the status line share a screen.
bool output_shares_error_terminal();

// The width of standard error's terminal in characters; 80 where it can't be told.
std::size_t terminal_columns();

// Writes `text` to standard output in one write, after what the C library holds;
// false when its reader has closed it.
bool write_output_at_once(const std::string& text);
