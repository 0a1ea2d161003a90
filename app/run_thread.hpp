#pragma once
// A trail run on a thread of its own, so that the window's thread keeps the chooser
// and the preview: each frame's progress and the end cross back as queued signals,
// and Stop, Esc, a close and the stop signals are flags the run reads between frames.

#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <QMetaType>
#include <QThread>
#include <atomic>
#include <functional>
#include <string>

Q_DECLARE_METATYPE(RunProgress)

// How a run ended, with what it said.
struct RunOutcome {
    enum Kind { done, failed, abandoned, output_closed };
    Kind kind = abandoned;
    std::string video;    // done: the trail video's path
    std::string failure;  // failed: the run's own message
    RunReport report;     // done: where it ended, its warnings and still image
};

// Ctrl+C and the other stop signals end the run as Esc does once its outputs are
// open, so that both files are complete; before that, they end the program.
void stop_on_signals(RunOptions& options, const StopSignals& stop_signals);

// Runs `vornel` on `filename` on the calling thread and tells how it ended.
RunOutcome run_trail(const std::string& filename, RunOptions options);

class RunThread : public QThread {
    Q_OBJECT
public:
    explicit RunThread(QObject* parent = nullptr);
    // Abandons a run under way, lets it go where it waits on its caller (`let_go`),
    // and waits for it to unwind.
    ~RunThread() override;

    // Starts a run; the previous one must have finished. `options`' own requests are
    // asked as well as the flags below; every callback runs on the run's thread.
    // `let_go`, where given, frees a run that waits inside one of them (the preview's
    // hand-over, which only the window's thread can take): called by the destructor.
    void start_run(const std::string& filename, RunOptions options, std::function<void()> let_go = {});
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
    std::string filename_;
    RunOptions options_;
    RunOutcome outcome_;
    std::function<void()> let_go_;
    std::atomic<bool> stop_{false}, abandon_{false};
};
