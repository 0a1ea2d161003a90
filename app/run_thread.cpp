#include "run_thread.hpp"

#include "frame_pipeline.hpp"  // name_this_thread

void stop_on_signals(RunOptions& options, const StopSignals& stop_signals)
{
    options.stop_requested = [&stop_signals] { return stop_signals.caught() != 0; };
    options.started = [&stop_signals] { stop_signals.outputs_opened(); };
}

RunOutcome run_trail(const std::string& filename, RunOptions options)
{
    RunOutcome outcome;
    RunReport report;
    if (!options.report)
        options.report = &report;
    try {
        outcome.video = vornel(filename, options);
        outcome.kind = RunOutcome::done;
    } catch (const OutputClosed&) {
        outcome.kind = RunOutcome::output_closed;
    } catch (const RunAbandoned&) {
        outcome.kind = RunOutcome::abandoned;
    } catch (const std::exception& failure) {
        outcome.kind = RunOutcome::failed;
        outcome.failure = failure.what();
    }
    outcome.report = *options.report;
    return outcome;
}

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

void RunThread::start_run(const std::string& filename, RunOptions options, std::function<void()> let_go)
{
    wait();  // the last run has signalled its end already; its thread may still be leaving
    filename_ = filename;
    options_ = std::move(options);
    let_go_ = std::move(let_go);
    stop_ = false;
    abandon_ = false;
    start();
}

void RunThread::run()
{
    name_this_thread("vornel-run");
    RunOptions options = options_;
    options.stop_requested = [this, asked = options_.stop_requested] { return stop_ || (asked && asked()); };
    options.abandon_requested = [this, asked = options_.abandon_requested] { return abandon_ || (asked && asked()); };
    options.on_frame = [this, told = options_.on_frame](const RunProgress& progress) {
        if (told)
            told(progress);
        emit progressed(progress);
    };
    outcome_ = run_trail(filename_, std::move(options));
}
