#include "terminal_status.hpp"

#include "terminal.hpp"
#include "text_format.hpp"

#include <cstdio>

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(250);

// "walk.mp4  0:42 / 1:20  52%  kept 830  0:37 left", for the frames composed so far
// after `elapsed_seconds` of work: the terminal's short form of the chooser's status line.
std::string terminal_line(const std::string& movie, const RunProgress& progress, double elapsed_seconds)
{
    std::string text = movie + "  " + clock_time(progress.seconds_read());
    if (progress.percent_done() >= 0)
        text += " / " + clock_time(progress.stated_seconds()) + "  " + std::to_string(progress.percent_done()) + "%";
    text += "  kept " + std::to_string(progress.frames_kept);
    if (const double left = progress.seconds_left(elapsed_seconds); left > 0)
        text += "  " + clock_time(left) + " left";
    return text;
}

}  // namespace

TerminalStatus::TerminalStatus(const std::string& movie)
    : active_(error_output_is_terminal() && terminal_draws_in_place()),
      shares_screen_(active_ && output_shares_error_terminal()),
      movie_(printable_name(movie)),
      started_(std::chrono::steady_clock::now()),
      next_draw_(started_)
{
}

TerminalStatus::~TerminalStatus()
{
    clear();
}

void TerminalStatus::update(const RunProgress& progress)
{
    const auto now = std::chrono::steady_clock::now();
    // A line taken off for a progress line comes back at once, below it.
    if (!active_ || (now < next_draw_ && !owed_))
        return;
    owed_ = false;
    next_draw_ = now + redraw_interval;
    std::fprintf(stderr, "\r%s\033[K", line_text(progress).c_str());
    std::fflush(stderr);
    shown_ = true;
}

std::string TerminalStatus::line_text(const RunProgress& progress) const
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string text = terminal_line(movie_, progress, elapsed);
    // Never wider than the terminal: a wrapped line can't be redrawn in place.
    const std::size_t room = terminal_columns() - 1;
    if (text.size() > room)
        text.erase(0, text.size() - room);  // the figures matter more than the movie's folder
    return text;
}

bool TerminalStatus::print_with_line(const std::string& line, const RunProgress& progress)
{
    std::fflush(stderr);
    next_draw_ = std::chrono::steady_clock::now() + redraw_interval;
    owed_ = false;
    shown_ = true;
    return write_output_at_once("\r\033[K" + line + "\r" + line_text(progress) + "\033[K");
}

void TerminalStatus::clear()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
    owed_ = true;
}

void TerminalStatus::step_aside()
{
    if (shares_screen_)
        clear();
}

void TerminalStatus::come_back(const RunProgress& progress)
{
    if (owed_)
        update(progress);
}
