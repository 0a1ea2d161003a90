#include "result_panel.hpp"

#include "desktop_open.hpp"
#include "status_text.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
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
      message_(new QLabel),
      play_(new QPushButton(tr("&Play video"))),
      open_(new QPushButton(tr("Open &image"))),
      folder_(new QPushButton(tr("Show in &folder")))
{
    // The image takes whatever room the window gives it, never the reverse.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumHeight(1);

    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();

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
    image_->setToolTip(QFileInfo(still).fileName());
    fit_image();
}

int ResultPanel::missing_height() const
{
    if (still_.isNull())
        return 0;
    return std::max(0, std::min(least_image_height, still_.height()) - image_->height());
}

void ResultPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_image();
}

void ResultPanel::fit_image()
{
    if (still_.isNull()) {
        image_->clear();
        return;
    }
    // Scaled down to the room, never up: a small movie's image stays sharp.
    const QSize room = image_->size().boundedTo(still_.size());
    image_->setPixmap(still_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ResultPanel::open(const QString& path, const QString& what)
{
    message_->hide();
    QPointer<QLabel> message(message_);
    const QString name = QDir::toNativeSeparators(path);
    open_on_desktop(path, this, [message, what, name](const QString& reason) {
        if (!message)
            return;
        // Said in the window: started from a menu, nobody sees standard error.
        message->setText(tr("This desktop has no program to open %1 with (%2).").arg(what, name)
                         + (reason.isEmpty() ? QString() : "\n" + reason));
        message->show();
    });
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
    open(QFileInfo(video_).absolutePath(), tr("the folder"));
}
