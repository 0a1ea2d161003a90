#include "mp4_saving.hpp"

#include "engine_text.hpp"
#include "mp4_copy.hpp"
#include "output_names.hpp"
#include "thread_name.hpp"

#include <exception>

Mp4Saving::Mp4Saving(QObject* parent) : QThread(parent) {}

Mp4Saving::~Mp4Saving()
{
    stop_ = true;
    wait();
}

QString Mp4Saving::start_saving(const QString& video)
{
    wait();  // the last saving has signalled its end already; its thread may still be leaving
    video_ = to_engine_text(video);
    mp4_ = mp4_name_of(video_);
    mp4_name_ = from_engine_text(mp4_);
    stop_ = false;
    start(QThread::LowPriority);
    return mp4_name_;
}

void Mp4Saving::run()
{
    name_this_thread("vornel-mp4");
    int shown = -1;  // the hundredth last told: a long video's frames would flood the window's queue
    const auto progress = [this, &shown](int done, int total) {
        const int hundredth = total > 0 ? int(100LL * done / total) : 0;
        if (hundredth != shown) {
            shown = hundredth;
            emit progressed(done, total);
        }
    };
    try {
        const bool saved = save_as_mp4(video_, mp4_, progress, &stop_);
        emit ended(saved, mp4_name_, QString());
    } catch (const std::exception& failure) {
        emit ended(false, mp4_name_, from_engine_text(failure.what()));
    }
}
