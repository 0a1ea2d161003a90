#include "run_thread.hpp"

#include "frame_pipeline.hpp"  // name_this_thread
#include "trail_frames.hpp"

RunThread::RunThread(QObject* parent) : QThread(parent)
{
    qRegisterMetaType<RunProgress>();
}

RunThread::~RunThread()
{
    abandon_ = true;
    // A run blocked handing over a frame reads no flag until it is let go.
    if (isRunning() && let_go_)
        let_go_();
    wait();
}

void RunThread::start_run(const std::string& filename, const RunOptions& options, RunObserver& observer,
                          std::function<void()> let_go)
{
    wait();  // the last run has signalled its end already; its thread may still be leaving
    filename_ = filename;
    options_ = options;
    observer_ = &observer;
    let_go_ = std::move(let_go);
    stop_ = false;
    abandon_ = false;
    start();
}

void RunThread::frame_done(const RunProgress& progress)
{
    observer_->frame_done(progress);
    emit progressed(progress);
}

RunRequest RunThread::request()
{
    if (abandon_)
        return RunRequest::abandon;
    const RunRequest asked = observer_->request();
    return asked == RunRequest::go_on && stop_ ? RunRequest::stop : asked;
}

void RunThread::run()
{
    name_this_thread("vornel-run");
    outcome_ = run_trail(filename_, options_, *this);
    // The trail video as it stands now, so that reading it back later tells it from a
    // file that replaced it since; a stat, kept off the window's thread.
    if (outcome_.kind == RunOutcome::done) {
        try {
            outcome_.stamp = std::make_shared<const TrailVideoStamp>(
                TrailVideoStamp::take(outcome_.report.video, outcome_.report.progress.frames_kept));
        } catch (const TrailVideoUnreadable&) {
            outcome_.stamp.reset();
        }
    }
}
