#pragma once
// The preview window "append": each kept composite as it is written, scaled down
// to fit the screen, and the keys and the close button that end a run early.

#include <functional>
#include <opencv2/core.hpp>

inline constexpr const char* preview_title = "append";
inline constexpr int key_wait_ms = 10;  // after each kept frame
inline constexpr int escape_key = 27;

class PreviewWindow {
public:
    // `shown` false makes every call a no-op: a run without a display. A limit of 0
    // means no limit on that side. `spot`, where given, says where the window goes.
    PreviewWindow(bool shown, int max_width, int max_height, std::function<cv::Point(cv::Size drawn)> spot = {});
    ~PreviewWindow();  // closes the window
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    bool shown() const { return shown_; }
    // The window could not be made (no desktop to make it on): the run goes on without it.
    bool failed() const { return failed_; }

    // The size the window draws a composite of `size` at. The window would scale each
    // composite on every repaint, on the thread that waits for keys; scaled with
    // fit() beforehand, on any thread, it is drawn as it is.
    cv::Size drawn_size(cv::Size size) const;
    static void fit(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted);

    // Shows `im_sub`; `fitted`, if given and of the drawn size, is drawn in its place.
    void show(const cv::Mat& im_sub, const cv::Mat& fitted = cv::Mat());

    // Waits the key wait of a kept frame, 10 ms; true when the user asks the run to
    // end: Esc in the window, or the window closed with its close button.
    bool stop_asked();

    void close();

private:
    bool shown_;
    int max_width_, max_height_;
    std::function<cv::Point(cv::Size drawn)> spot_;
    bool opened_ = false;
    int size_checks_ = 0;    // of the first waits, after which the window's size is looked at
    cv::Size drawn_;         // the size the window should have
    bool failed_ = false;
    cv::Mat fitted_;  // scaled here when no one did it beforehand
    double overrun_ms_ = 0;  // how far the library's waits have run over what they were asked
};
