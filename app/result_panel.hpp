#pragma once
// What a finished run made, seen in the chooser: the still image, scaled to the room
// it is given, and the actions that open the video, the image and their folder.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class ResultPanel : public QWidget {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent = nullptr);

    // Shows the still image `still` of the run that wrote `video`; a video that
    // holds no frame (`kept_any` false) is not offered to play.
    void show_result(const QString& video, const QString& still, bool kept_any = true);

    // How many pixels taller the image's room would have to be to show the still
    // image at a size worth looking at; 0 when it has that room.
    int missing_height() const;

    QString video() const { return video_; }
    QString still() const { return still_path_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void play_video();
    void open_image();
    void show_in_folder();

private:
    void fit_image();
    void open(const QString& path, const QString& what);

    QLabel* image_;
    QLabel* message_;  // what the desktop could not open
    QPushButton* play_;
    QPushButton* open_;
    QPushButton* folder_;
    QPixmap still_;
    QString video_;
    QString still_path_;
};
