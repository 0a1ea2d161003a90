#pragma once
// The chooser's size and place: it grows to hold what it shows, downwards and to the
// right while the screen has room there, never shrinks by itself, gives the header's
// room away before it would have to move, moves only what would leave the screen, and
// shows its first result at a size worth judging; and it tells when a window manager
// has placed it.

#include <QElapsedTimer>
#include <QMargins>
#include <QRect>
#include <functional>
#include <vector>

class QLabel;
class QSpacerItem;
class QTimer;
class QWidget;
class ResultPanel;

inline constexpr int wide_space = 40;     // pixels above and below the title and the button
inline constexpr int first_height = 350;  // the window's height as it opens
inline constexpr int status_margin = 8;   // pixels kept clear at each side of the status line

class ChooserGeometry {
public:
    // `header_spaces` and `byline` give way where the room runs short; `result` is the
    // still image's panel, which asks for room; `below_texts` are what else may show
    // under the texts (the batch's list, the chart).
    ChooserGeometry(QWidget* window, ResultPanel* result, std::vector<QSpacerItem*> header_spaces, QLabel* byline,
                    std::vector<QWidget*> below_texts = {});

    // Makes the window large enough for what it shows, never larger than the screen,
    // and never smaller than it is. `anew`: what it shows changed, so the whole header
    // may come back where nothing shows under the texts.
    void fit(bool anew);

    // Calls `then` once a window manager has placed and framed the window (a moment
    // after it shows): exposed, its frame unchanged for 150 ms, or after 1.5 s at most.
    void once_placed(std::function<void()> then);

private:
    void set_compact(bool compact);
    void keep_on_screen(QMargins frame);
    void judge_at(QSize size);
    QMargins frame_margins();

    QWidget* const window_;
    ResultPanel* const result_;
    const std::vector<QSpacerItem*> header_spaces_;
    QLabel* const byline_;
    const std::vector<QWidget*> below_texts_;
    bool compact_ = false;  // the header's spaces narrowed and its byline hidden
    bool growing_ = false;  // being resized: the resize's own events ask for nothing more
    bool judged_ = false;   // a result has been shown at a size to judge it by, and the size held
    QSize judged_size_;     // the size asked for it
    QTimer* judging_ = nullptr;  // until that size has held
    QElapsedTimer held_, waited_;
    QMargins frame_, last_read_;  // the frame's margins taken, and as last read
    QRect last_inside_;           // where the window stood at that reading
    QElapsedTimer read_since_;    // since which both have stayed the same
    bool frame_taken_ = false;
};
