#pragma once
// The chooser window: pick movies, run the trail run on each in turn, see the result.

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <opencv2/core.hpp>
#include <memory>
#include <optional>
#include <string>

#include "activity_chart.hpp"
#include "movie_dialog.hpp"
#include "stop_signals.hpp"

#include <vector>

struct RunProgress;
class ActivityChart;
class PreviewWindow;
class RunThread;
class TrailFrameWorker;
struct TrailFrameResult;
struct TrailVideoStamp;
class PressButton;
class BatchList;
class MessageLabel;
class ResultPanel;
class QSpacerItem;


class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChooserWindow(QString initial_directory, FileDialog dialog = open_movie_dialog,
                           QWidget* parent = nullptr);

    ~ChooserWindow() override;

    // What the status line says, as plain text: "-", "Canceled", the run's progress,
    // "Generated\n<video>[\n<more>]" or a failure.
    QString status_line_text() const { return file_name_; }

    // What the program ends with once closed: 0; 1 when a movie failed; 128 + N after
    // signal N stopped a run.
    int exit_status() const { return exit_status_ != 0 ? exit_status_ : (any_failed_ ? 1 : 0); }

    // Whether a dialog or runs are under way.
    bool is_busy() const { return busy_; }

    // Runs the trail run on each of `movies` in turn, as if chosen in the dialog, one
    // after another on the run's thread; ignored while the window is busy. Returns at
    // once; runs_finished() tells when they are done.
    void run_movies(const QStringList& movies);
    // The same, once a window manager has placed and framed the window (a moment
    // after it shows), so that the room beside it is known when the first run starts.
    void run_movies_once_placed(const QStringList& movies);

signals:
    // The user closed the window and no run is left under way: the program may end.
    void closed();
    // A movie's run is over, or it was skipped: its line as the batch shows it, and
    // its warnings; `failed` where it made nothing.
    void movie_done(const QString& line, const QStringList& warnings, bool failed);
    // The movies given to run_movies are all done or skipped.
    void runs_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void button_pressed();
    void file_dialog();
    void stop_run();
    void show_movie(int index);
    void run_progressed(const RunProgress& progress);
    void run_finished();
    void moment_chosen(int kept_index, double seconds);
    void save_moment();

private:
    // What the window knows of one movie of the latest choice.
    struct MovieRun {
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

    void set_busy(bool busy);
    void set_running(bool running);
    void next_movie(int index);
    void start_run(int index);
    void finish();
    void set_status(const QString& text, const QString& warnings = {});
    void set_movie_state(int index, const QString& state);
    void show_texts();
    void show_result(bool shown);
    void make_room_for_result();
    void fit_to_content();
    void set_compact(bool compact);
    void keep_on_screen();
    void forget_runs();
    void stop_reading_moments();
    void moment_read(int generation, const TrailFrameResult& result, const QImage& trail);

    QString dialog_folder_;
    FileDialog dialog_;
    PressButton* button_;
    MessageLabel* status_line_;
    MessageLabel* warnings_;  // a run's warnings, in full
    BatchList* batch_list_;  // one line a movie, when several run
    ActivityChart* chart_;   // the shown movie's activity
    ResultPanel* result_;    // the shown movie's still image and actions
    QSpacerItem* bottom_space_;
    std::vector<QSpacerItem*> header_spaces_;  // above the title, the byline, the button and the status line
    QLabel* byline_ = nullptr;
    bool compact_ = false;  // the header's spaces narrowed and its byline hidden, for a short screen
    QString file_name_ = "-";  // the status line's whole text, as it is bound to it
    QString warnings_text_;
    std::vector<MovieRun> runs_;  // the movies of the last choice or drop
    int shown_ = -1;              // the movie whose run the window shows
    int running_index_ = -1;      // the movie whose run is under way
    QElapsedTimer run_clock_;       // since the run began
    QElapsedTimer since_shown_;     // since the run's progress was last shown
    RunThread* run_thread_;
    std::unique_ptr<PreviewWindow> preview_;
    std::optional<StopSignals> stop_signals_;  // while a run lasts
    // The shown movie's trail video, read back at the moments chosen on its chart.
    std::unique_ptr<TrailFrameWorker> moments_;
    int moments_generation_ = 0;   // tells a late frame of an earlier reader from the current one's
    cv::Mat moment_shown_;         // the frame shown, kept for "Save this still"
    double moment_shown_seconds_ = 0;
    bool busy_ = false;             // a dialog or runs are under way, or dropped movies wait
    bool running_ = false;          // a run is under way: the button stops it
    bool stop_requested_ = false;   // Stop or Esc: the run under way ends as Esc ends it, the rest are skipped
    bool close_requested_ = false;  // the user closed the window while busy: abandon the run
    bool growing_ = false;          // the window is being resized for the still image
    bool any_failed_ = false;       // a movie made nothing since the window opened
    int exit_status_ = 0;
};
