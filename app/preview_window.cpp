#include "preview_window.hpp"

#include "trail_run.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int frame_allowance = 48;  // a window manager's title bar and borders
constexpr int gap = 8;               // between the preview and the chooser
const QMargins typical_frame(8, 32, 8, 8);  // where no framed window tells the real one

// The frame the window manager draws around `window`, or the typical one before it has.
QMargins frame_of(const QWidget* window)
{
    if (window && window->isVisible()) {
        const QRect outer = window->frameGeometry(), inner = window->geometry();
        const QMargins own(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
        if (!own.isNull())
            return own;
    }
    return typical_frame;
}

// `rect` moved as little as it takes to lie inside `room`; to its top left where it is larger.
QRect inside(QRect rect, const QRect& room)
{
    rect.moveLeft(std::max(room.left(), std::min(rect.left(), room.right() + 1 - rect.width())));
    rect.moveTop(std::max(room.top(), std::min(rect.top(), room.bottom() + 1 - rect.height())));
    return rect;
}

// `outer` beside `chooser` where it fits whole (right, left, below, above), slid along
// the chooser's side into `room`; otherwise in the middle of `room`.
QRect beside_or_middle(QRect outer, const QRect& room, const QWidget* chooser)
{
    if (chooser) {
        const QRect c = chooser->frameGeometry();
        QRect right = outer, left = outer, below = outer, above = outer;
        right.moveTopLeft({c.right() + 1 + gap, c.top()});
        left.moveTopLeft({c.left() - gap - outer.width(), c.top()});
        below.moveTopLeft({c.left(), c.bottom() + 1 + gap});
        above.moveTopLeft({c.left(), c.top() - gap - outer.height()});
        for (const QRect& candidate : {right, left, below, above}) {
            const QRect fitted = inside(candidate, room);
            if (room.contains(fitted) && !fitted.intersects(c))
                return fitted;
        }
    }
    outer.moveCenter(room.center());
    return inside(outer, room);
}

// The widest of the four sides of `chooser` within `room`, less a window's frame,
// for a movie of the common shape; empty where none has room for a useful preview.
QSize room_beside(const QWidget* chooser, const QRect& room)
{
    const QRect c = chooser->frameGeometry();
    const QSize sides[] = {
        {room.right() - c.right() - gap, room.height()},   // right
        {c.left() - room.left() - gap, room.height()},     // left
        {room.width(), room.bottom() - c.bottom() - gap},  // below
        {room.width(), c.top() - room.top() - gap},        // above
    };
    QSize best(0, 0);
    for (const QSize& side : sides) {
        const QSize inner = side - QSize(frame_allowance / 4, frame_allowance);
        if (std::min(inner.width(), inner.height() * 16 / 9) > std::min(best.width(), best.height() * 16 / 9))
            best = inner;
    }
    return best.width() < 160 || best.height() < 90 ? QSize() : best;
}

}  // namespace

PreviewWindow::PreviewWindow(QWidget* beside) : beside_(beside)
{
    setWindowTitle(preview_title);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Handed over by queued call: painted on the window's thread, never the run's.
    connect(this, &PreviewWindow::offered, this, &PreviewWindow::take, Qt::QueuedConnection);
}

cv::Size PreviewWindow::room() const
{
    const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
    const QScreen* screen = chooser ? chooser->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    QSize logical = chooser ? room_beside(chooser, available) : QSize();
    // Too little room beside it: the preview may cover the chooser, as from a terminal.
    if (logical.isEmpty())
        logical = available.size() - QSize(frame_allowance, frame_allowance);
    const qreal ratio = screen->devicePixelRatio();
    return {std::max(1, int(logical.width() * ratio)), std::max(1, int(logical.height() * ratio))};
}

void PreviewWindow::begin_run(RunOptions& options)
{
    options.preview_room = room();
    options.show_kept = [this](const cv::Mat& fitted) { offer(fitted); };
    std::lock_guard lock(mutex_);
    accepting_ = true;
    pending_ = false;
    placed_ = false;
}

void PreviewWindow::offer(const cv::Mat& fitted)
{
    CV_Assert(fitted.type() == CV_8UC3);
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [this] { return !pending_ || !accepting_; });
    if (!accepting_)
        return;
    // In the screen's own 32-bit form, made here on the run's thread: the window's thread
    // then paints it as a plain copy, with no conversion nor scratch image of its own.
    if (waiting_.width() != fitted.cols || waiting_.height() != fitted.rows)
        waiting_ = QImage(fitted.cols, fitted.rows, QImage::Format_RGB32);
    cv::Mat into(fitted.rows, fitted.cols, CV_8UC4, waiting_.bits(), waiting_.bytesPerLine());
    cv::cvtColor(fitted, into, cv::COLOR_BGR2BGRA);  // 0xffRRGGBB, as Format_RGB32 lies in memory
    pending_ = true;
    lock.unlock();
    emit offered();
}

void PreviewWindow::end_run()
{
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        pending_ = false;
    }
    taken_.notify_all();
    hide();
}

void PreviewWindow::take()
{
    {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return;
        // The shown image's storage goes back to the run for the next composite.
        std::swap(shown_, waiting_);
        pending_ = false;
    }
    taken_.notify_all();
    if (!placed_)
        open_at(shown_.size());
    update();
}

void PreviewWindow::open_at(QSize pixels)
{
    placed_ = true;
    const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
    const QScreen* screen = chooser ? chooser->screen() : QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1;
    // The composite's pixels are the screen's own: Qt's pixels are larger by the ratio.
    const QSize inner(std::max(1, int(pixels.width() / ratio)), std::max(1, int(pixels.height() / ratio)));
    resize(inner);
    if (screen) {
        // Placed before it maps, where it is to stand, its frame included: nothing moves it afterwards.
        const QRect outer = QRect(QPoint(0, 0), inner).marginsAdded(frame_of(chooser));
        move(beside_or_middle(outer, screen->availableGeometry(), chooser).topLeft());
    }
    show();
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (shown_.isNull())
        return;
    // Whole and undistorted in whatever size the user gives the window.
    const QSizeF image = QSizeF(shown_.size()) / devicePixelRatioF();
    const QSizeF fitted = image.scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, fitted != image);
    painter.drawImage(target, shown_);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        emit stop_asked();
    else
        QWidget::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    // Closed by its button: the run ends, both files whole; the window stays shut.
    event->accept();
    emit stop_asked();
}
