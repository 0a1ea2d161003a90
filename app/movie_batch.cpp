#include "movie_batch.hpp"

#include "engine_text.hpp"
#include "status_text.hpp"
#include "trail_frames.hpp"

#include <QDir>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int told_every_ms = 50;  // how often a run's status and chart are told anew

}  // namespace

MovieBatch::MovieBatch(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)), run_thread_(this)
{
    connect(&run_thread_, &RunThread::progressed, this, &MovieBatch::progressed);
    connect(&run_thread_, &QThread::finished, this, &MovieBatch::finished);
}

MovieBatch::~MovieBatch() = default;

void MovieBatch::run(const QStringList& movies)
{
    if (under_way_ || close_requested_ || movies.isEmpty())
        return;
    movies_.clear();
    for (const QString& movie : movies) {
        movies_.emplace_back();
        movies_.back().movie = movie;
    }
    stop_requested_ = false;
    under_way_ = true;
    next(0);
}

int MovieBatch::append(const QStringList& movies)
{
    if (!under_way_ || stop_requested_ || close_requested_ || movies.isEmpty())
        return -1;
    const int first = int(movies_.size());
    for (const QString& movie : movies) {
        movies_.emplace_back();
        movies_.back().movie = movie;
    }
    return first;
}

void MovieBatch::forget()
{
    if (!under_way_)
        movies_.clear();
}

void MovieBatch::stop()
{
    if (!under_way_)
        return;
    stop_requested_ = true;
    run_thread_.stop();
}

void MovieBatch::close()
{
    close_requested_ = true;
    if (under_way_)
        run_thread_.abandon();
}

void MovieBatch::set_line(int index, const QString& state)
{
    movies_[index].state = state;
    emit line_changed(index, state);
}

void MovieBatch::skip(int index)
{
    set_line(index, tr("skipped"));
    emit movie_done(movie_line(movies_[index].movie, movies_[index].state), {}, false);
}

void MovieBatch::next(int index)
{
    // Stop, Esc in the preview or a stop signal ended the run under way and asks
    // nothing of the rest; a signal then ends the program.
    for (; index < int(movies_.size()) && stop_requested_ && !close_requested_; ++index)
        skip(index);
    if (signalled_)
        close_requested_ = true;
    if (index < int(movies_.size()) && !close_requested_) {
        start(index);
        return;
    }
    under_way_ = false;
    emit runs_finished();
}

void MovieBatch::start(int index)
{
    BatchMovie& run = movies_[index];
    running_index_ = index;
    run.activity.running = true;
    set_line(index, tr("running"));
    run.status = running_text(QDir::toNativeSeparators(run.movie), {}, 0);
    emit movie_started(index);
    if (!hooks_.free_files) {
        begin(index);
        return;
    }
    // The files may be let go on another thread: the run starts when they are.
    hooks_.free_files([batch = QPointer<MovieBatch>(this), index] {
        if (batch)
            batch->begin(index);
    });
}

void MovieBatch::begin(int index)
{
    if (index != running_index_)
        return;
    if (run_thread_.isRunning()) {
        // The last run told its end and its thread is leaving: asked again soon rather
        // than waited for here.
        QTimer::singleShot(1, this, [this, index] { begin(index); });
        return;
    }
    if (close_requested_ || stop_requested_) {
        // Asked for while the files were let go: this one never ran.
        running_index_ = -1;
        movies_[index].activity.running = false;
        set_line(index, close_requested_ ? tr("abandoned") : tr("skipped"));
        emit movie_finished(index);
        emit movie_done(movie_line(movies_[index].movie, movies_[index].state), {}, false);
        next(index + 1);
        return;
    }
    // In the system's own form (backslashes on Windows), so that the outputs are named
    // as a name typed there would make them.
    const QString movie = QDir::toNativeSeparators(movies_[index].movie);
    // Ctrl+C in the terminal the window came from ends the run as Esc does, so that
    // both files are complete, and then the program; closing the window abandons it.
    stop_signals_.emplace();
    observer_.emplace(*stop_signals_);
    RunOptions options;
    if (hooks_.begin_run)
        observer_->show_in(hooks_.begin_run(options));
    run_clock_.start();
    since_shown_.start();
    run_thread_.start_run(to_engine_text(movie), options, *observer_, hooks_.end_run);
}

void MovieBatch::progressed(const RunProgress& progress)
{
    if (running_index_ < 0)
        return;
    BatchMovie& run = movies_[running_index_];
    if (progress.activity >= 0 && progress.frames_read > int(run.activity.points.size())) {
        run.activity.stated_seconds = progress.stated_seconds();
        run.activity.add(progress.seconds_read(), progress.activity, progress.kept);
    }
    // Often enough to follow the run, seldom enough to cost it nothing.
    if (since_shown_.elapsed() < told_every_ms)
        return;
    run.status = running_text(run.movie, progress, run_clock_.elapsed() / 1000.0);
    since_shown_.start();
    emit movie_progressed(running_index_);
}

void MovieBatch::finished()
{
    const int index = running_index_;
    if (index < 0)
        return;
    if (hooks_.end_run)
        hooks_.end_run();
    bool failed = false;
    take_outcome(index, run_thread_.outcome(), failed);
    BatchMovie& run = movies_[index];
    run.activity.running = false;
    run.activity.moments = run.stamp && run.replaced_by < 0;
    running_index_ = -1;
    emit movie_finished(index);
    emit movie_done(movie_line(run.movie, run.state.section('\n', 0, 0)), run.warning_lines, failed);
    // A signal meant the program to end; it does, now that the files are whole.
    if (stop_signals_->caught() != 0) {
        exit_status_ = 128 + stop_signals_->caught();
        stop_requested_ = true;
        signalled_ = true;
    }
    observer_.reset();
    stop_signals_.reset();
    next(index + 1);
}

// The step from a run's outcome to its movie's line, status and results.
void MovieBatch::take_outcome(int index, const RunOutcome& outcome, bool& failed)
{
    BatchMovie& run = movies_[index];
    const QString movie = QDir::toNativeSeparators(run.movie);
    const RunReport& report = outcome.report;
    switch (outcome.kind) {
    case RunOutcome::done: {
        const QString video = from_engine_text(report.video);
        const RunProgress& progress = report.progress;
        QStringList warnings;
        for (const std::string& warning : report.warnings) {
            warnings << tr("Warning: ") + from_engine_text(warning);
            run.warning_lines << from_engine_text(warning);
        }
        run.video = video;
        run.still = from_engine_text(report.filenamej);
        run.stamp = outcome.stamp;
        run.kept_any = progress.frames_kept > 0;
        run.status = generated_text(video, report);
        run.warnings = warnings.join('\n');
        QString state = (report.stopped_early ? tr("stopped at ") + movie_clock(progress.seconds_read()) : tr("done"))
                        + ", " + frames_text(progress);
        // The naming rule gives movies of one base name the same outputs: the later
        // run's replace the earlier's, and both lines say so.
        for (int j = 0; j < index; ++j) {
            BatchMovie& earlier = movies_[j];
            if (earlier.video == video && earlier.replaced_by < 0) {
                earlier.replaced_by = index;
                earlier.activity.moments = false;  // its trail video is no longer its own
                state += tr("; its results replaced those just made from ") + shown_file_name(earlier.movie);
                set_line(j, earlier.state + tr("; results since replaced by ") + shown_file_name(run.movie) + tr("'s"));
            }
        }
        if (!run.warnings.isEmpty())
            state += "\n" + run.warnings;
        set_line(index, state);
        // Esc in the preview ends the batch as the window's Stop does.
        if (report.stopped_early)
            stop_requested_ = true;
        break;
    }
    case RunOutcome::abandoned:
        set_line(index, tr("abandoned"));
        break;
    case RunOutcome::output_closed:
        // Nobody reads the progress lines: every later run would be thrown away the
        // same way, and the program ends as the command line's run does.
        exit_status_ = output_closed_status;
        stop_requested_ = true;
        failed = true;
        any_failed_ = true;
        set_line(index, tr("abandoned: standard output was closed"));
        break;
    case RunOutcome::failed: {
        const QString text = failure_text(movie, to_engine_text(movie), outcome.failure.c_str());
        run.status = text;
        failed = true;
        any_failed_ = true;
        set_line(index, tr("failed: ") + text.section('\n', 1));
        break;
    }
    }
}
