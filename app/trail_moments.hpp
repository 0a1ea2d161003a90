#pragma once
// The shown movie's trail video read back at the moments chosen on its chart, and a
// moment saved as a still: the reading, its letting go and the save each happen off
// the window's thread, whose only part is to ask and to be told.

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

class TrailFrameWorker;
struct TrailFrameResult;
struct TrailVideoStamp;

class TrailMoments : public QObject {
    Q_OBJECT
public:
    explicit TrailMoments(QObject* parent = nullptr);
    // Waits for readers being let go and saves under way: only as the window goes.
    ~TrailMoments() override;

    // Asks for the kept frame `kept_index` of the trail video `stamp`, opening a reader
    // on it unless one is open already; moment_ready or moment_failed tell what came.
    void request(const std::shared_ptr<const TrailVideoStamp>& stamp, int kept_index);

    // Lets go of the reader: frames still on their way are dropped, and the file is
    // closed on another thread, after which `then` is called on this one (at once
    // where no reader is open).
    void let_go(std::function<void()> then = {});

    // The kept frame shown last, or -1.
    int shown_index() const { return shown_index_; }

    // Saves the frame shown last beside `still` (the run's still image), as the moment
    // `seconds` into the movie; saved or not_saved tell how it went. False where there
    // is no frame to save.
    bool save(const QString& still, double seconds);

signals:
    // The kept frame `kept_index`, as the trail video holds it.
    void moment_ready(int kept_index, const QImage& trail);
    // The frame asked for can't be read: why, naming the file.
    void moment_failed(const QString& reason);
    // A still was saved under `path`; or it was not, for `reason`.
    void saved(const QString& path);
    void not_saved(const QString& reason);

private:
    void arrived(int generation, const TrailFrameResult& result, const QImage& trail);

    std::unique_ptr<TrailFrameWorker> worker_;
    std::shared_ptr<const TrailVideoStamp> stamp_;  // the video worker_ reads
    int generation_ = 0;  // tells a late frame of an earlier reader from the current one's
    cv::Mat shown_;       // the frame shown last, kept for a save
    int shown_index_ = -1;
    QThreadPool pool_;    // lets readers go and saves stills; last, so that it is waited for first
};
