#pragma once
// The preview's copy of each kept composite: the size it is shown at, within the room
// its caller gives, the scaling that makes it, and how often one is made.

#include <chrono>
#include <opencv2/core.hpp>

// The size a composite of `size` is shown at inside `room`, its aspect kept; never
// larger than the composite. A side of 0 in `room` sets no limit on that side.
cv::Size fitted_size(cv::Size size, cv::Size room);

// `im_sub` scaled to `drawn` into `fitted`, whose storage is reused when it has that size.
void fit_composite(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted);

// How often the preview is handed a kept composite, so that showing them costs the run
// about a twentieth of its time. Fitting one is measured; handing it over (the window's
// own copy in the screen's form) costs about a fifth as much again on the run's thread.
// Where the process has two cores or fewer, the window's painting and the X server's
// take from them too, about seven times as much again as both (at three times, a
// two-core 1080p run with the preview took 1.10 of the headless run's time; at six,
// 1.01, then 1.06 once the run itself was faster; at nine, 1.01): after each, the next
// waits that many times nineteen of the fitting. A faster run shows its newest kept composite at that
// pace; a composite shown as it is costs nothing to fit and is never held back.
class PreviewPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit PreviewPace(int cores) : share_(cores <= 2 ? 19 * 9 : 19 * 6 / 5) {}

    // Whether a kept composite coming at `now` should be handed over.
    bool due(Clock::time_point now) const { return now >= next_; }
    // One was fitted between `began` and `ended`, and is handed over now.
    void fitted(Clock::time_point began, Clock::time_point ended) { next_ = ended + share_ * (ended - began); }

private:
    const int share_;
    Clock::time_point next_{};
};
