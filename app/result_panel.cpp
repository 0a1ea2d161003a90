#include "result_panel.hpp"

#include "desktop_open.hpp"
#include "message_label.hpp"
#include "mp4_saving.hpp"
#include "status_text.hpp"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int least_image_height = 180;  // below this a still image tells little
constexpr int spacing = 8;

}  // namespace

ResultPanel::ResultPanel(QWidget* parent)
    : QWidget(parent),
      image_(new QLabel),
      moment_bar_(new QWidget),
      moment_time_(new QLabel),
      last_frame_(new QPushButton(tr("&Last frame"))),
      save_(new QPushButton(tr("&Save this still"))),
      save_action_(new QAction(tr("Save this still"), this)),
      message_(new MessageLabel(QWidget::font().pointSize())),
      play_(new QPushButton(tr("&Play video"))),
      open_(new QPushButton(tr("Open &image"))),
      folder_(new QPushButton(tr("Show in &folder"))),
      save_mp4_(new QPushButton(tr("Save as &MP4"))),
      mp4_saving_(new Mp4Saving(this))
{
    // The image takes whatever room the window gives it, never the reverse.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumHeight(1);
    image_->installEventFilter(this);

    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();

    // A moment of the trail: its time, the way back to the run's own still image, saving it.
    moment_time_->setTextFormat(Qt::PlainText);
    moment_time_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* moment = new QHBoxLayout(moment_bar_);
    moment->setContentsMargins(0, 0, 0, 0);
    moment->addStretch();
    moment->addWidget(moment_time_);
    for (QPushButton* action : {last_frame_, save_}) {
        action->setAutoDefault(false);
        moment->addWidget(action);
    }
    moment->addStretch();
    moment_bar_->hide();
    last_frame_->setToolTip(tr("Show the run's own still image again: the last frame it composed"));
    save_->setToolTip(tr("Save the trail at this moment as an image (Ctrl+S)"));
    connect(last_frame_, &QPushButton::clicked, this, &ResultPanel::back_to_still);
    connect(save_, &QPushButton::clicked, this, &ResultPanel::save_still_asked);
    save_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    save_action_->setShortcutContext(Qt::WindowShortcut);
    save_action_->setEnabled(false);
    addAction(save_action_);
    connect(save_action_, &QAction::triggered, this, &ResultPanel::save_still_asked);

    connect(play_, &QPushButton::clicked, this, &ResultPanel::play_video);
    connect(open_, &QPushButton::clicked, this, &ResultPanel::open_image);
    connect(folder_, &QPushButton::clicked, this, &ResultPanel::show_in_folder);
    save_mp4_->setToolTip(tr("Make the trail video again as H.264 in an MP4, which browsers and phones play"));
    connect(save_mp4_, &QPushButton::clicked, this, &ResultPanel::save_as_mp4);
    connect(mp4_saving_, &Mp4Saving::progressed, this, &ResultPanel::saving_progressed);
    connect(mp4_saving_, &Mp4Saving::ended, this, &ResultPanel::saving_ended);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    for (QPushButton* action : {play_, open_, folder_, save_mp4_}) {
        action->setAutoDefault(false);
        actions->addWidget(action);
    }
    actions->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);
    layout->setSpacing(spacing);
    layout->addWidget(image_, 1);
    layout->addWidget(moment_bar_);
    layout->addLayout(actions);
    layout->addWidget(message_);
}

void ResultPanel::show_result(const QString& video, const QString& still, bool kept_any)
{
    message_->hide();
    play_->setVisible(kept_any);
    // A run that wrote its video as an MP4 already has nothing to save again.
    save_mp4_->setVisible(kept_any && !video.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive));
    if (saving_mp4()) {
        // The saving was of the last result's video: stopped, and its end left unsaid.
        saving_told_ = false;
        stop_saving_mp4();
    }
    video_ = video;
    still_path_ = still;
    QImageReader reader(still);
    still_ = QPixmap::fromImage(reader.read());
    shown_ = still_;
    set_moment_shown(false);
    image_->setToolTip(QFileInfo(still).fileName());
    fit_image();
}

void ResultPanel::show_moment(const QImage& trail, const QString& time_text)
{
    message_->hide();
    shown_ = QPixmap::fromImage(trail);
    moment_time_->setText(tr("The trail at %1").arg(time_text));
    image_->setToolTip(tr("%1 at %2").arg(QFileInfo(video_).fileName(), time_text));
    set_moment_shown(true);
    fit_image();
}

QImage ResultPanel::shown_moment() const
{
    return showing_moment_ ? shown_.toImage() : QImage();
}

void ResultPanel::show_moment_failed(const QString& reason)
{
    show_message(reason);
}

void ResultPanel::show_message(const QString& text)
{
    // A long path wraps, as the status line's do: the window keeps its width.
    message_->setText(wrappable(text, message_->fontMetrics(), std::max(1, width() - 2 * spacing)));
    message_->show();
}

void ResultPanel::back_to_still()
{
    message_->hide();
    shown_ = still_;
    set_moment_shown(false);
    image_->setToolTip(QFileInfo(still_path_).fileName());
    fit_image();
    emit last_frame_asked();
}

void ResultPanel::set_moment_shown(bool shown)
{
    showing_moment_ = shown;
    moment_bar_->setVisible(shown);
    save_action_->setEnabled(shown);
}

QSize ResultPanel::least_image_size() const
{
    if (still_.isNull())
        return {};
    return {1, std::min(least_image_height, still_.height())};
}

int ResultPanel::least_height()
{
    hold_image_room({1, still_.isNull() ? least_image_height : least_image_size().height()});
    const int least = layout()->minimumSize().height();
    hold_image_room({});
    return least;
}

void ResultPanel::hold_image_room(QSize room)
{
    // Asked of the layouts at once: their sizes are cached until told.
    image_->setMinimumSize(room.expandedTo({1, 1}));
    layout()->invalidate();
    updateGeometry();
}

void ResultPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_image();
}

bool ResultPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The picture's room changes as the moment's bar and the message come and go, not
    // only with the panel's size: it is fitted to the room it has now.
    if (watched == image_ && event->type() == QEvent::Resize)
        fit_image();
    return QWidget::eventFilter(watched, event);
}

void ResultPanel::fit_image()
{
    if (shown_.isNull()) {
        image_->clear();
        return;
    }
    // Scaled down to the room, never up: a small movie's image stays sharp.
    const QSize room = image_->size().boundedTo(shown_.size());
    image_->setPixmap(shown_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ResultPanel::open(const QString& path, const QString& what, const QString& in_folder)
{
    message_->hide();
    QPointer<ResultPanel> panel(this);
    const QString name = QDir::toNativeSeparators(in_folder.isEmpty() ? path : in_folder);
    const auto told = [panel, what, name](const QString& reason) {
        if (!panel)
            return;
        // Said in the window: started from a menu, nobody sees standard error.
        panel->show_message(tr("This desktop has no program to open %1 with (%2).").arg(what, name)
                            + (reason.isEmpty() ? QString() : "\n" + reason));
    };
    // The folder shows with the video selected in it, where the desktop can do that.
    if (!in_folder.isEmpty())
        show_file_in_folder(path, this, told);
    else
        open_on_desktop(path, this, told);
}

void ResultPanel::play_video()
{
    open(video_, tr("the video"));
}

void ResultPanel::open_image()
{
    open(still_path_, tr("the image"));
}

void ResultPanel::show_in_folder()
{
    open(video_, tr("the folder"), QFileInfo(video_).absolutePath());
}

bool ResultPanel::saving_mp4() const
{
    return saving_;
}

void ResultPanel::stop_saving_mp4()
{
    if (!saving_mp4())
        return;
    mp4_saving_->stop();
    save_mp4_->setEnabled(false);  // until the saving has unwound and said so
}

void ResultPanel::save_as_mp4()
{
    if (saving_mp4()) {
        stop_saving_mp4();
        return;
    }
    saving_ = true;
    saving_told_ = true;
    saving_name_ = QDir::toNativeSeparators(mp4_saving_->start_saving(video_));
    save_mp4_->setText(tr("S&top"));
    save_mp4_->setToolTip(tr("Stop saving the MP4, leaving none (Esc)"));
    show_message(tr("Saving %1").arg(saving_name_));
}

void ResultPanel::saving_progressed(int done, int total)
{
    if (saving_ && saving_told_)
        show_message(tr("Saving %1: frame %2 of %3").arg(saving_name_).arg(done).arg(total));
}

void ResultPanel::saving_ended(bool saved, const QString& mp4, const QString& failure)
{
    saving_ = false;
    save_mp4_->setText(tr("Save as &MP4"));
    save_mp4_->setToolTip(tr("Make the trail video again as H.264 in an MP4, which browsers and phones play"));
    save_mp4_->setEnabled(true);
    if (!saving_told_)
        return;
    if (saved)
        show_message(tr("Saved %1").arg(QDir::toNativeSeparators(mp4)));
    else if (failure.isEmpty())
        show_message(tr("Stopped: no MP4 was saved."));
    else
        show_message(tr("Not saved as MP4: %1").arg(failure));
}

bool ResultPanel::event(QEvent* event)
{
    // Esc stops a saving where the focus is in the panel (on its Stop button, once
    // clicked), ahead of the window's own Esc.
    if (event->type() == QEvent::ShortcutOverride && saving_mp4()
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ResultPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && saving_mp4()) {
        stop_saving_mp4();
        return;
    }
    QWidget::keyPressEvent(event);
}
