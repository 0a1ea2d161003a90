#pragma once
// The preview window "append": each kept composite as the run writes it, handed over
// from the run's thread without waiting and painted on the window's, the newest one
// at most once a screen refresh; Esc in it or its close button asks the run to stop.
// It opens in the middle of the screen, or beside the chooser as the chooser stands
// then and never over it, and Qt scales it on high-DPI screens.

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

struct RunOptions;
class PreviewHandover;

inline constexpr const char* preview_title = "append";

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // `beside`: the chooser, which the preview never covers where the screen has room.
    explicit PreviewWindow(QWidget* beside = nullptr);
    ~PreviewWindow() override;

    // The room a composite may take, in the screen's own pixels: the widest side
    // beside the chooser, or the screen less its panels and a window's frame.
    cv::Size room() const;

    // A run begins: `options` ask for its kept composites fitted to room(), and the
    // call returned hands each one over from the run's thread; it holds no part of the
    // window, so that it may outlive it. The first composite opens the window, sized
    // to it and placed anew beside the chooser as it is then.
    std::function<void(const cv::Mat& fitted)> begin_run(RunOptions& options);
    // On the run's thread: hands over a kept composite (BGR, the size it is shown at)
    // and returns at once, never waiting for the window; one the window has not yet
    // taken gives way to it. Ignored after end_run().
    void offer(const cv::Mat& fitted);
    // The run is over: the window closes, and nothing the run hands over reaches it.
    void end_run();

signals:
    // Esc, or the close button: the run should end as Esc ends it.
    void stop_asked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void take();
    void open_at(QSize pixels);
    qint64 refresh_interval_ns() const;

    QPointer<QWidget> beside_;
    // The run's handing over: shared with the run's offers, so that one arriving after
    // end_run(), or after the window has gone, touches nothing of the window.
    std::shared_ptr<PreviewHandover> handover_;
    const QImage* shown_ = nullptr;  // the handover's image being painted; the window's thread's own
    bool placed_ = false;            // shown and placed during this run
    QElapsedTimer since_painted_;    // paints come at most once a screen refresh
    QTimer pace_;                    // the next take, once a refresh has passed since the last paint
};
