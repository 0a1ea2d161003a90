#pragma once
// The movies of one choice, run one after another on the run's thread, and what became
// of each: its line, status, warnings, outputs, activity and trail video. Knows no
// widget: the chooser shows what it says.

#include "activity_chart.hpp"  // ActivitySeries
#include "program_run.hpp"
#include "run_thread.hpp"
#include "stop_signals.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

struct TrailVideoStamp;

// What the batch knows of one of its movies.
struct BatchMovie {
    QString movie;
    QString state = QStringLiteral("waiting");  // its line in the list
    QString status;                 // the status line while it is shown
    QString warnings;               // as the window shows them
    QStringList warning_lines;      // the run's own words, one a warning
    QString video, still;           // set once it made both
    bool kept_any = false;
    int replaced_by = -1;           // a later movie of the batch wrote over its results
    std::shared_ptr<const TrailVideoStamp> stamp;  // its trail video as the run left it
    ActivitySeries activity;
};

class MovieBatch : public QObject {
    Q_OBJECT
public:
    // What the window adds to each run; any may be empty.
    struct Hooks {
        // Before each run: lets go of files the run may replace (a trail video open for
        // its moments, which Windows would keep it from replacing), then calls `go`.
        std::function<void(std::function<void()> go)> free_files;
        // The preview asks for the run's kept frames and gives the call that takes each...
        std::function<std::function<void(const cv::Mat& fitted)>(RunOptions&)> begin_run;
        // ...and lets go of them: a run waiting to hand one over goes on.
        std::function<void()> end_run;
    };

    explicit MovieBatch(Hooks hooks = {}, QObject* parent = nullptr);
    ~MovieBatch() override;  // a run under way is abandoned and unwinds first

    // Runs each of `movies` in turn, forgetting the last batch; ignored while one is
    // under way, or once close() was asked for.
    void run(const QStringList& movies);
    // Forgets the movies of the last batch; ignored while one is under way.
    void forget();
    // Adds `movies` after the last of the batch under way, each waiting its turn; none
    // where no batch is under way, or it was asked to stop or close. The first one's
    // index, or -1 where they were not added.
    int append(const QStringList& movies);
    // Stop or Esc: the run under way ends as Esc ends it, keeping what it made; the
    // rest are skipped.
    void stop();
    // The window closes: the run under way is abandoned, nothing more starts.
    void close();

    bool under_way() const { return under_way_; }
    bool close_requested() const { return close_requested_; }
    // The movie whose run is under way (or about to start), or -1.
    int running_index() const { return running_index_; }
    // Each entry stays where it is while later movies join: the chart shows one as it runs.
    const std::deque<BatchMovie>& movies() const { return movies_; }
    // What the program ends with: 0; 1 when a movie failed; 141 when standard output
    // was closed; 128 + N after signal N stopped a run.
    int exit_status() const { return exit_status_ != 0 ? exit_status_ : (any_failed_ ? 1 : 0); }

signals:
    // Movie `index`'s run is about to start: it is the one to show.
    void movie_started(int index);
    // Its status and activity have moved on; at most every 50 ms.
    void movie_progressed(int index);
    // Movie `index`'s line changed to `state`.
    void line_changed(int index, const QString& state);
    // Movie `index`'s run is over: its outcome is in movies().
    void movie_finished(int index);
    // A movie's run is over, or it was skipped: its line as the batch shows it, and its
    // warnings; `failed` where it made nothing.
    void movie_done(const QString& line, const QStringList& warnings, bool failed);
    // Every movie is done, skipped, or left for a close.
    void runs_finished();

private:
    void next(int index);
    void start(int index);
    void begin(int index);
    void skip(int index);
    void progressed(const RunProgress& progress);
    void finished();
    void take_outcome(int index, const RunOutcome& outcome, bool& failed);
    void set_line(int index, const QString& state);

    const Hooks hooks_;
    std::deque<BatchMovie> movies_;
    int running_index_ = -1;
    bool under_way_ = false;
    bool stop_requested_ = false;   // the rest of the batch is skipped
    bool close_requested_ = false;  // abandon the run; start nothing more
    bool signalled_ = false;        // a stop signal ends the program once the rest are skipped
    bool any_failed_ = false;       // a movie made nothing since the window opened
    int exit_status_ = 0;
    QElapsedTimer run_clock_;    // since the run began
    QElapsedTimer since_shown_;  // since its progress was last told
    std::optional<StopSignals> stop_signals_;  // while a run lasts; outlives the run's thread
    std::optional<ProgramRunObserver> observer_;  // the same
    RunThread run_thread_;
};
