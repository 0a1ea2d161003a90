#pragma once
// The chooser window: pick a movie, run the trail run on it, see where the result went.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

// The one entry of the movie filter: no description, the three kinds in both cases.
inline const QString movie_filter = QStringLiteral(" (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4)");

// Asks for a movie to open, starting in `directory`; an empty result means cancelled.
using FileDialog = std::function<QString(QWidget* parent, const QString& directory, const QString& filter)>;

// The modal open-file dialog that users see.
QString open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter);

// The absolute directory of the program's path as invoked (argv[0]), or the
// current directory when that path has no directory part.
QString program_directory(const std::string& program_path);

// A push button that reports a press of any mouse button, at the press.
class PressButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void pressed_by_any_mouse_button();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChooserWindow(QString initial_directory, FileDialog dialog = open_movie_dialog,
                           QWidget* parent = nullptr);

    // What the status line shows: "-", "Canceled", "Generated\n<video>" or a failure.
    QString file_name() const { return file_name_->text(); }

    // What the program ends with once closed: 0, or 128 + N after signal N stopped a run.
    int exit_status() const { return exit_status_; }

signals:
    // The user closed the window and no run is left unfinished: the program may end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void file_dialog();

private:
    void run_on(const QString& movie);

    QString initial_directory_;
    FileDialog dialog_;
    QLabel* file_name_;
    bool busy_ = false;             // a dialog or a run is under way
    bool close_requested_ = false;  // the user closed the window while busy
    int exit_status_ = 0;
};
