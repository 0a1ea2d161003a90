#pragma once
// A trail run on a thread of its own, so that the window's thread keeps the chooser
// and the preview: each frame's progress and the end cross back as queued signals,
// and Stop, Esc, a close and the stop signals are flags the run reads between frames.

#include "program_run.hpp"
#include "trail_run.hpp"

#include <QMetaType>
#include <QThread>
#include <atomic>
#include <functional>
#include <string>

Q_DECLARE_METATYPE(RunProgress)

class RunThread : public QThread, private RunObserver {
    Q_OBJECT
public:
    explicit RunThread(QObject* parent = nullptr);
    // Abandons a run under way, lets it go where it waits on its caller (`let_go`),
    // and waits for it to unwind.
    ~RunThread() override;

    // Starts a run; the previous one must have finished. The run tells `observer`,
    // which lives until the run has finished, what it tells, on the run's thread, and
    // asks it as well as the flags below. `let_go`, where given, frees a run that waits
    // inside one of its calls (the preview's hand-over, which only the window's thread
    // can take): called by the destructor.
    void start_run(const std::string& filename, const RunOptions& options, RunObserver& observer,
                   std::function<void()> let_go = {});
    // Ends the run as Esc does: both files complete.
    void stop() { stop_ = true; }
    // Ends the run with nothing put in place.
    void abandon() { abandon_ = true; }
    // How the last run ended; read once finished() has been signalled.
    const RunOutcome& outcome() const { return outcome_; }

signals:
    // After every frame the run reads or composes, on the window's thread.
    void progressed(const RunProgress& progress);

protected:
    void run() override;

private:
    // What the run tells goes on to the caller's observer.
    void started() override { observer_->started(); }
    void frame_done(const RunProgress& progress) override;
    bool kept(const RunProgress& progress, const std::string& line) override { return observer_->kept(progress, line); }
    void show_kept(const cv::Mat& fitted) override { observer_->show_kept(fitted); }
    RunRequest request() override;

    std::string filename_;
    RunOptions options_;
    RunObserver* observer_ = nullptr;
    RunOutcome outcome_;
    std::function<void()> let_go_;
    std::atomic<bool> stop_{false}, abandon_{false};
};
