#pragma once
// The preview window "append": each kept composite as it is written, scaled down
// to fit the screen, and the keys and the close button that end a run early.

#include <opencv2/core.hpp>

class PreviewWindow {
public:
    // `shown` false makes every call a no-op: a run without a display. A limit of 0
    // means no limit on that side.
    PreviewWindow(bool shown, int max_width, int max_height);
    ~PreviewWindow();  // closes the window
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    bool shown() const { return shown_; }
    void show(const cv::Mat& im_sub);

    // Waits the key wait of a kept frame; true when the user asks the run to end:
    // Esc in the window, or the window closed with its close button.
    bool stop_asked();

    void close();

private:
    bool shown_;
    int max_width_, max_height_;
    bool opened_ = false;
};
