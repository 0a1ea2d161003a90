#pragma once
// The preview window "append": each kept composite as the run writes it, handed over
// from the run's thread and painted on the window's; Esc in it or its close button
// asks the run to stop. It opens in the middle of the screen, or beside the chooser
// and never over it, and Qt scales it on high-DPI screens.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>

struct RunOptions;

inline constexpr const char* preview_title = "append";

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // `beside`: the chooser, which the preview never covers where the screen has room.
    explicit PreviewWindow(QWidget* beside = nullptr);

    // The room a composite may take, in the screen's own pixels: the widest side
    // beside the chooser, or the screen less its panels and a window's frame.
    cv::Size room() const;

    // A run begins: its kept composites come here, fitted to room(), and the first
    // opens the window, sized to it and placed anew.
    void begin_run(RunOptions& options);
    // On the run's thread: hands over a kept composite (BGR, the size it is shown at),
    // once the window has taken the one before; returns at once after end_run().
    void offer(const cv::Mat& fitted);
    // The run is over: the window closes, and offers no longer wait.
    void end_run();

signals:
    // Esc, or the close button: the run should end as Esc ends it.
    void stop_asked();
    // From offer(), on the run's thread: a composite waits to be taken.
    void offered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void take();

private:
    void open_at(QSize pixels);

    QPointer<QWidget> beside_;
    QImage shown_;  // painted; the window's thread's own

    // The handing over: one composite at a time, in storage reused from frame to frame.
    std::mutex mutex_;
    std::condition_variable taken_;
    QImage waiting_;
    bool pending_ = false;  // waiting_ holds a composite not yet taken
    bool accepting_ = true; // false once the run is over: offers are dropped
    bool placed_ = false;   // shown and placed during this run
};
