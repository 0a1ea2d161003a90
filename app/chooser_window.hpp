#pragma once
// The chooser window: pick movies, run the trail run on each in turn, see the result.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "chooser_geometry.hpp"
#include "chooser_status.hpp"
#include "handed_movies.hpp"
#include "movie_dialog.hpp"

class ActivityChart;
class BatchList;
class ChooserButton;
class MovieBatch;
class PreviewWindow;
class QImage;
class QSpacerItem;
class ResultPanel;
class TrailMoments;

class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChooserWindow(QString initial_directory, FileDialog dialog = open_movie_dialog,
                           FolderDialog folder_dialog = open_folder_dialog, QWidget* parent = nullptr);

    ~ChooserWindow() override;

    // What the status line says, as plain text: "-", "Canceled", the run's progress,
    // "Generated\n<video>[\n<more>]" or a failure.
    QString status_line_text() const { return status_.text(); }

    // What the program ends with once closed: 0; 1 when a movie failed; 128 + N after
    // signal N stopped a run.
    int exit_status() const;

    // Whether a dialog or runs are under way, or dropped movies wait.
    bool is_busy() const;

    // Runs the trail run on each of `movies` (movies, or folders of photos) in turn, as if chosen in the dialog, one
    // after another on the run's thread; ignored while the window is busy. Returns at
    // once; runs_finished() tells when they are done.
    void run_movies(const QStringList& movies);
    // The same, once a window manager has placed and framed the window (a moment
    // after it shows), so that the room beside it is known when the first run starts.
    void run_movies_once_placed(const QStringList& movies);
    // Movies another start of the program handed over: they run once those under way
    // are done (at once where none are), and the window comes forward; with none, it
    // only comes forward. False once the window is closing.
    bool take_movies(const QStringList& movies);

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

private:
    void button_pressed();
    void file_dialog();
    void photo_folder_dialog();
    // What a dialog chose or a drop brought: nothing (cancelled) or what runs.
    void take_choice(const QStringList& chosen);
    void run_chosen(const QStringList& chosen);
    void stop_run();
    void show_movie(int index);
    void movie_started(int index);
    void movie_progressed(int index);
    void movie_finished(int index);
    void batch_finished();
    void moment_chosen(int kept_index);
    void moment_ready(int kept_index, const QImage& trail);
    void moment_said(const QString& text);
    void save_moment();

    void run_handed();
    void set_choosing(bool choosing);
    void set_running(bool running);
    void forget_runs();
    void set_status(const QString& text, const QString& warnings = {});
    void show_texts();
    void show_result(bool shown);

    QString dialog_folder_;
    FileDialog dialog_;
    FolderDialog folder_dialog_;
    ChooserButton* button_;
    ChooserStatus status_;   // the status line and the warnings under it
    BatchList* batch_list_;  // one line a movie, when several run
    ActivityChart* chart_;   // the shown movie's activity
    ResultPanel* result_;    // the shown movie's still image and actions
    QSpacerItem* bottom_space_;
    int shown_ = -1;           // the movie of the batch the window shows
    bool choosing_ = false;    // a dialog is open, or dropped movies wait
    HandedMovies handed_;      // from other starts, waiting their turn
    std::optional<ChooserGeometry> geometry_;  // once the layout is made
    // Declared in the order they may go: the batch's run lets go of the preview as it ends.
    std::unique_ptr<PreviewWindow> preview_;
    TrailMoments* moments_;
    std::unique_ptr<MovieBatch> batch_;
};
