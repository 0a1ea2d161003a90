#pragma once
// What a finished run made, seen in the chooser: the still image, scaled to the room
// it is given, and the actions that open the video, the image and their folder; or,
// in its place, a moment of the trail video chosen on the chart, which can be saved;
// and the trail video made again as an MP4, on a thread of its own, which can be stopped.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QAction;
class QImage;
class QLabel;
class QPushButton;
class MessageLabel;
class Mp4Saving;

class ResultPanel : public QWidget {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent = nullptr);

    // Shows the still image `still` of the run that wrote `video`; a video that
    // holds no frame (`kept_any` false) is not offered to play. Any moment shown goes.
    void show_result(const QString& video, const QString& still, bool kept_any = true);

    // Shows `trail`, a frame of the video, in place of the still image, with its time
    // into the movie `time_text` ("0:12.4"), a way back to the still image and a way to save it.
    void show_moment(const QImage& trail, const QString& time_text);
    // The moment asked for can't be shown: says `reason`, keeping what is shown.
    void show_moment_failed(const QString& reason);
    // One line for the person: where a saved still went, or why it wasn't saved.
    void show_message(const QString& text);
    bool showing_moment() const { return showing_moment_; }
    // The moment shown, at its own size; null while the still image is shown.
    QImage shown_moment() const;

    // The least room in which the still image is worth looking at; empty before a result.
    QSize least_image_size() const;
    // The panel's least height around an image worth looking at, a result or none.
    int least_height();
    // The still image's own size; empty before a result.
    QSize still_size() const { return still_.size(); }
    // Keeps at least `room` for the image, so that the panel's minimum size says what
    // it needs around it; an empty size lets the image take whatever room it is given.
    void hold_image_room(QSize room);

    QString still() const { return still_path_; }

    // "Save as MP4" is under way: its button reads Stop, and Esc stops it too.
    bool saving_mp4() const;
    // Stops a saving under way; nothing of its MP4 is left.
    void stop_saving_mp4();

signals:
    // "Last frame": the still image is shown again.
    void last_frame_asked();
    // "Save this still" or Ctrl+S, while a moment is shown.
    void save_still_asked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void play_video();
    void open_image();
    void show_in_folder();
    void back_to_still();
    void save_as_mp4();
    void saving_progressed(int done, int total);
    void saving_ended(bool saved, const QString& mp4, const QString& failure);

private:
    void fit_image();
    void set_moment_shown(bool shown);
    // Opens `path`, or, given `in_folder`, the folder it is in, shows it selected there;
    // a failure is said naming `what` and the path the person asked for.
    void open(const QString& path, const QString& what, const QString& in_folder = {});

    QLabel* image_;
    QWidget* moment_bar_;  // the moment's time and what can be done with it
    QLabel* moment_time_;
    QPushButton* last_frame_;
    QPushButton* save_;
    QAction* save_action_;  // Ctrl+S anywhere in the window, while a moment is shown
    MessageLabel* message_;  // what the desktop could not open, where a still was saved
    QPushButton* play_;
    QPushButton* open_;
    QPushButton* folder_;
    QPushButton* save_mp4_;  // "Save as MP4", or "Stop" while it saves
    Mp4Saving* mp4_saving_;
    QString saving_name_;  // the MP4 being saved, as the person reads it
    bool saving_ = false;  // from the start of a saving until its end has come back
    bool saving_told_ = true;  // false where a new result came while a saving was stopping
    QPixmap still_;
    QPixmap shown_;  // the still image or the moment
    QString video_;
    QString still_path_;
    bool showing_moment_ = false;
};
