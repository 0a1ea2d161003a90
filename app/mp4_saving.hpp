#pragma once
// "Save as MP4" on a thread of its own, so that the window stays live while a long
// trail video is encoded again: its progress and its end cross back as queued signals,
// and Stop or Esc is a flag the encoding reads between frames.

#include <QString>
#include <QThread>
#include <atomic>
#include <string>

class Mp4Saving : public QThread {
    Q_OBJECT
public:
    explicit Mp4Saving(QObject* parent = nullptr);
    // Stops a saving under way, leaving no MP4 of it, and waits for it to unwind.
    ~Mp4Saving() override;

    // Starts making the MP4 of the finished trail video `video`; the last saving must
    // have ended. Returns the MP4's name.
    QString start_saving(const QString& video);
    // Ends the saving with nothing put in place.
    void stop() { stop_ = true; }

signals:
    // Frames encoded so far of the trail video's `total`; as the percentage moves.
    void progressed(int done, int total);
    // The saving has ended: `saved` where the MP4 is in place; else `failure` says why,
    // empty where it was stopped.
    void ended(bool saved, const QString& mp4, const QString& failure);

protected:
    void run() override;

private:
    std::string video_, mp4_;
    QString mp4_name_;
    std::atomic<bool> stop_{false};
};
