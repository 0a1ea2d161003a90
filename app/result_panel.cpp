#include "result_panel.hpp"

#include "desktop_open.hpp"
#include "message_label.hpp"
#include "status_text.hpp"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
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
      folder_(new QPushButton(tr("Show in &folder")))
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

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    for (QPushButton* action : {play_, open_, folder_}) {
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
