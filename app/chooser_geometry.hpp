#pragma once
// The chooser's height and place: it grows to hold what it shows, as far as the screen
// lets it, gives the header's room away first on a short screen, and stays whole on
// the screen; and it tells when a window manager has placed it.

#include <QRect>
#include <functional>
#include <vector>

class QLabel;
class QSpacerItem;
class QWidget;
class ResultPanel;

inline constexpr int wide_space = 40;     // pixels above and below the title and the button
inline constexpr int first_height = 350;  // the window's height as it opens, and its least after
inline constexpr int status_margin = 8;   // pixels kept clear at each side of the status line

class ChooserGeometry {
public:
    // `header_spaces` and `byline` give way on a short screen; `result` is the still
    // image's panel, which asks for room.
    ChooserGeometry(QWidget* window, ResultPanel* result, std::vector<QSpacerItem*> header_spaces, QLabel* byline);

    // Makes the window tall enough for what it shows, never taller than the screen.
    // `anew`: what it shows changed, so it starts again from its first height at least
    // and may shrink; otherwise it only grows.
    void fit(bool anew);

    // Calls `then` once a window manager has placed and framed the window (a moment
    // after it shows): exposed, its frame unchanged for 150 ms, or after 1.5 s at most.
    void once_placed(std::function<void()> then);

private:
    void set_compact(bool compact);
    void keep_on_screen();

    QWidget* const window_;
    ResultPanel* const result_;
    const std::vector<QSpacerItem*> header_spaces_;
    QLabel* const byline_;
    bool compact_ = false;  // the header's spaces narrowed and its byline hidden
    bool growing_ = false;  // being resized: the resize's own events ask for nothing more
};
