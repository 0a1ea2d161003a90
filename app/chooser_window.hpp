#pragma once
// The chooser window: pick a movie, run the trail run on it, see where the result went.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

struct RunProgress;

// The one entry of the movie filter: no description, the three kinds in both cases.
inline const QString movie_filter = QStringLiteral(" (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4)");

// Asks for a movie to open, starting in `directory`; an empty result means cancelled.
using FileDialog = std::function<QString(QWidget* parent, const QString& directory, const QString& filter)>;

// The modal open-file dialog that users see.
QString open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter);

// The absolute directory of the program's path as invoked (argv[0]), or the
// current directory when that path has no directory part.
QString program_directory(const std::string& program_path);

// A push button that reports a press of any mouse button, at the press, and Space,
// Return or Enter while it has the focus.
class PressButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // Shown held down while the window is busy with what the press asked for.
    void set_busy(bool busy);

signals:
    void pressed_to_choose();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChooserWindow(QString initial_directory, FileDialog dialog = open_movie_dialog,
                           QWidget* parent = nullptr);

    // What the status line says, as plain text: "-", "Canceled", the run's progress,
    // "Generated\n<video>[\n<more>]" or a failure.
    QString file_name() const { return file_name_; }

    // What the program ends with once closed: 0, or 128 + N after signal N stopped a run.
    int exit_status() const { return exit_status_; }

signals:
    // The user closed the window and no run is left unfinished: the program may end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void file_dialog();
    void open_folder(const QString& link);

private:
    void set_busy(bool busy);
    void run_dropped(const QString& movie);
    void run_on(const QString& movie);
    void keep_alive(const QString& movie, const RunProgress& progress);
    void finish();
    // Replaces the status line; a non-empty `video` makes its line a link to its folder.
    void set_status(const QString& text, const QString& video = {}, const QString& details = {});
    void show_status();

    QString initial_directory_;
    FileDialog dialog_;
    PressButton* button_;
    QLabel* status_line_;
    QString file_name_ = "-";       // the status line's whole text
    QString status_video_;          // the video the status line links to, if any
    QString status_details_;        // said in the tooltip only
    QElapsedTimer run_clock_;       // since the run began
    QElapsedTimer since_events_;    // since the window last handled its events during a run
    bool busy_ = false;             // a dialog or a run is under way, or a dropped movie waits
    bool close_requested_ = false;  // the user closed the window while busy
    int exit_status_ = 0;
};
