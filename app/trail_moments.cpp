#include "trail_moments.hpp"

#include "engine_text.hpp"
#include "moment_still.hpp"
#include "trail_frames.hpp"

#include <QDir>
#include <exception>

TrailMoments::TrailMoments(QObject* parent) : QObject(parent) {}

TrailMoments::~TrailMoments()
{
    let_go();
    pool_.waitForDone();
}

void TrailMoments::request(const std::shared_ptr<const TrailVideoStamp>& stamp, int kept_index)
{
    if (!stamp)
        return;
    if (worker_ && stamp_ != stamp)
        let_go();
    if (!worker_) {
        stamp_ = stamp;
        // The frames come on the reader's thread and cross to this one, each with the
        // reader it came from: a late one from a reader let go is dropped.
        worker_ = std::make_unique<TrailFrameWorker>(*stamp, [this, generation = generation_](TrailFrameResult result) {
            QImage trail;
            if (result.failure.empty())
                trail = QImage(result.image.data, result.image.cols, result.image.rows, int(result.image.step),
                               QImage::Format_BGR888)
                            .copy();
            QMetaObject::invokeMethod(
                this, [this, generation, result = std::move(result), trail] { arrived(generation, result, trail); },
                Qt::QueuedConnection);
        });
    }
    worker_->request(kept_index);
}

void TrailMoments::let_go(std::function<void()> then)
{
    ++generation_;
    shown_.release();
    shown_index_ = -1;
    stamp_.reset();
    if (!worker_) {
        if (then)
            then();
        return;
    }
    // Its end waits for the decode under way (a seek: up to 150 ms at 2160p): never
    // on this thread.
    TrailFrameWorker* worker = worker_.release();
    pool_.start([this, worker, then = std::move(then)] {
        delete worker;
        if (then)
            QMetaObject::invokeMethod(this, then, Qt::QueuedConnection);
    });
}

void TrailMoments::arrived(int generation, const TrailFrameResult& result, const QImage& trail)
{
    // During a drag the frames that arrive are shown as they come, the latest asked for last of all.
    if (generation != generation_)
        return;
    if (!result.failure.empty()) {
        emit moment_failed(from_engine_text(result.failure));
        return;
    }
    shown_ = result.image;
    shown_index_ = result.index;
    emit moment_ready(result.index, trail);
}

bool TrailMoments::save(const QString& still, double seconds)
{
    if (shown_.empty())
        return false;
    // Written, read back and synced to the disk: on a thread of the pool, never this one.
    pool_.start([this, still = to_engine_text(QDir::toNativeSeparators(still)), seconds, image = shown_] {
        try {
            const QString path = from_engine_text(save_moment_still(still, seconds, image));
            QMetaObject::invokeMethod(this, [this, path] { emit saved(path); }, Qt::QueuedConnection);
        } catch (const std::exception& failure) {
            const QString reason = from_engine_text(failure.what());
            QMetaObject::invokeMethod(this, [this, reason] { emit not_saved(reason); }, Qt::QueuedConnection);
        }
    });
    return true;
}
