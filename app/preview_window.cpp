#include "preview_window.hpp"

#include "trail_run.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>

// Three images in turn: the run writes one, the newest written waits in the second, the
// window paints the third; a composite the window has not taken gives way to a newer one.
class PreviewHandover {
public:
    explicit PreviewHandover(QObject* window) : window_(window) {}

    // The window's own event: a composite waits to be taken.
    static constexpr QEvent::Type take_event = QEvent::User;

    // On the run's thread: converts `fitted` into the image it writes and makes that
    // the newest; asks the window to take it unless it has been asked already.
    void offer(const cv::Mat& fitted)
    {
        CV_Assert(fitted.type() == CV_8UC3);
        {
            std::lock_guard lock(mutex_);
            if (!window_)
                return;
        }
        // writing_ changes only here, on this thread; its image is nobody else's meanwhile.
        QImage& into = images_[writing_];
        if (into.width() != fitted.cols || into.height() != fitted.rows)
            into = QImage(fitted.cols, fitted.rows, QImage::Format_RGB32);
        // In the screen's own 32-bit form, made here: the window's thread paints it as a
        // plain copy, with no conversion nor scratch image of its own.
        cv::Mat pixels(fitted.rows, fitted.cols, CV_8UC4, into.bits(), into.bytesPerLine());
        cv::cvtColor(fitted, pixels, cv::COLOR_BGR2BGRA);  // 0xffRRGGBB, as Format_RGB32 lies in memory
        std::lock_guard lock(mutex_);
        if (!window_)
            return;
        std::swap(writing_, ready_);
        fresh_ = true;
        if (!take_asked_) {
            take_asked_ = true;
            // Under the lock: the window lets go under it too, so it is still there.
            QCoreApplication::postEvent(window_, new QEvent(take_event));
        }
    }

    // On the window's thread: the newest composite, where one came since the last
    // take, else nullptr; the one returned stays as it is until the next take.
    const QImage* take()
    {
        std::lock_guard lock(mutex_);
        take_asked_ = false;
        if (!fresh_)
            return nullptr;
        std::swap(ready_, painting_);
        fresh_ = false;
        return &images_[painting_];
    }

    // The window is done with this run: later offers are dropped, nothing is posted.
    void let_go()
    {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* window_;  // null once let go
    std::array<QImage, 3> images_;
    int writing_ = 0, ready_ = 1, painting_ = 2;
    bool fresh_ = false;       // images_[ready_] is newer than images_[painting_]
    bool take_asked_ = false;  // a take is on its way, or waits for the next refresh
};

namespace {

constexpr int frame_allowance = 48;  // a window manager's title bar and borders, where no chooser tells
constexpr int gap = 8;               // between the preview and the chooser
const QMargins typical_frame(8, 32, 8, 8);
constexpr qreal fallback_refresh_rate = 60;

// The frame drawn around a window: the chooser's own, none at all where no window
// manager frames it; the typical one where there is no chooser to tell.
QMargins frame_of(const QWidget* chooser)
{
    if (!chooser)
        return typical_frame;
    const QRect outer = chooser->frameGeometry(), inner = chooser->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Where a window and its frame may stand on `screen`. A window manager may set a frame's
// border a pixel beyond where it was asked (openbox does on the screen's left side), so
// the sides keep that border's width clear.
QRect placement_room(const QScreen* screen, const QMargins& frame)
{
    return screen->availableGeometry().adjusted(frame.left(), 0, -frame.right(), 0);
}

// `rect` moved as little as it takes to lie inside `room`; to its top left where it is larger.
QRect inside(QRect rect, const QRect& room)
{
    rect.moveLeft(std::max(room.left(), std::min(rect.left(), room.right() + 1 - rect.width())));
    rect.moveTop(std::max(room.top(), std::min(rect.top(), room.bottom() + 1 - rect.height())));
    return rect;
}

// `outer` beside `chooser` where it fits whole and clear of it (right, left, below,
// above), slid along the chooser's side into `room`.
std::optional<QRect> beside(QRect outer, const QRect& room, const QRect& chooser)
{
    const QRect& c = chooser;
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
    return std::nullopt;
}

// The side of `chooser` (its frame, on the screen's `room`) where a picture of `shape`
// shows largest, less `frame`; empty where none has room for a useful preview.
QSize room_beside(const QRect& c, const QRect& room, const QMargins& frame, QSizeF shape)
{
    const QSize sides[] = {
        {room.right() - c.right() - gap, room.height()},   // right
        {c.left() - room.left() - gap, room.height()},     // left
        {room.width(), room.bottom() - c.bottom() - gap},  // below
        {room.width(), c.top() - room.top() - gap},        // above
    };
    const QSize frames(frame.left() + frame.right(), frame.top() + frame.bottom());
    QSize best(0, 0);
    qreal best_scale = 0;
    for (const QSize& side : sides) {
        const QSize inner = side - frames;
        const qreal scale = std::min(inner.width() / shape.width(), inner.height() / shape.height());
        if (scale > best_scale) {
            best = inner;
            best_scale = scale;
        }
    }
    return best.width() < 160 || best.height() < 90 ? QSize() : best;
}

}  // namespace

PreviewWindow::PreviewWindow(QWidget* beside) : beside_(beside)
{
    setWindowTitle(preview_title);
    setAttribute(Qt::WA_OpaquePaintEvent);
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &PreviewWindow::take);
}

PreviewWindow::~PreviewWindow()
{
    // A run that still offers finds nobody to hand its composites to.
    if (handover_)
        handover_->let_go();
}

cv::Size PreviewWindow::room() const
{
    const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
    const QScreen* screen = chooser ? chooser->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    // For a movie of the common shape: the room is asked for before the movie is read.
    const QMargins frame = frame_of(chooser);
    QSize logical =
        chooser ? room_beside(chooser->frameGeometry(), placement_room(screen, frame), frame, {16, 9}) : QSize();
    // Too little room beside it: the preview may cover the chooser, as from a terminal.
    if (logical.isEmpty())
        logical = available.size() - QSize(frame_allowance, frame_allowance);
    const qreal ratio = screen->devicePixelRatio();
    return {std::max(1, int(logical.width() * ratio)), std::max(1, int(logical.height() * ratio))};
}

std::function<void(const cv::Mat& fitted)> PreviewWindow::begin_run(RunOptions& options)
{
    if (handover_)
        handover_->let_go();
    // The run's offers hold the handover, never the window.
    handover_ = std::make_shared<PreviewHandover>(this);
    options.preview_room = room();
    options.show_kept = true;
    shown_ = nullptr;
    placed_ = false;
    since_painted_.invalidate();
    pace_.stop();
    return [handover = handover_](const cv::Mat& fitted) { handover->offer(fitted); };
}

void PreviewWindow::end_run()
{
    if (handover_)
        handover_->let_go();
    handover_.reset();
    shown_ = nullptr;
    pace_.stop();
    hide();
}

bool PreviewWindow::event(QEvent* event)
{
    if (event->type() != PreviewHandover::take_event)
        return QWidget::event(event);
    take();
    return true;
}

qint64 PreviewWindow::refresh_interval_ns() const
{
    const QScreen* shown_on = screen();
    const qreal rate = shown_on ? shown_on->refreshRate() : 0;
    return qint64(1e9 / (rate >= 1 && rate <= 1000 ? rate : fallback_refresh_rate));
}

void PreviewWindow::take()
{
    if (!handover_)
        return;
    // No sooner than a refresh after the last paint: the composites that come meanwhile
    // give way to one another, and the latest is taken then.
    if (since_painted_.isValid()) {
        const qint64 left = refresh_interval_ns() - since_painted_.nsecsElapsed();
        if (left > 0) {
            if (!pace_.isActive())
                pace_.start(int((left + 999999) / 1000000));
            return;
        }
    }
    const QImage* newest = handover_->take();
    if (!newest)
        return;
    shown_ = newest;
    if (!placed_)
        open_at(shown_->size());
    update();
}

void PreviewWindow::open_at(QSize pixels)
{
    placed_ = true;
    const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
    const QScreen* screen = chooser ? chooser->screen() : QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1;
    // The composite's pixels are the screen's own: Qt's pixels are larger by the ratio.
    QSize inner(std::max(1, int(pixels.width() / ratio)), std::max(1, int(pixels.height() / ratio)));
    if (!screen) {
        resize(inner);
        show();
        return;
    }
    // Placed before it maps, where it is to stand, its frame included: nothing moves it
    // afterwards. The chooser is read as it stands now: it may have grown or moved since
    // the run asked for its room, and then the window takes the room left beside it.
    const QMargins frame = frame_of(chooser);
    const QRect room = placement_room(screen, frame);
    QRect outer = QRect(QPoint(0, 0), inner).marginsAdded(frame);
    std::optional<QRect> place;
    if (chooser) {
        const QRect c = chooser->frameGeometry();
        place = beside(outer, room, c);
        const QSize now = place ? QSize() : room_beside(c, room, frame, inner);
        if (!now.isEmpty()) {
            inner = inner.scaled(now, Qt::KeepAspectRatio).expandedTo({1, 1});
            outer = QRect(QPoint(0, 0), inner).marginsAdded(frame);
            place = beside(outer, room, c);
        }
    }
    if (!place) {
        outer.moveCenter(room.center());
        place = inside(outer, room);
    }
    resize(inner);
    move(place->topLeft());
    show();
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!shown_) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    since_painted_.start();
    // Whole and undistorted in whatever size the user gives the window; at the size it
    // opens at, a plain copy.
    const QSizeF image = QSizeF(shown_->size()) / devicePixelRatioF();
    const QSizeF fitted = image.scaled(size(), Qt::KeepAspectRatio);
    const bool as_is = std::abs(fitted.width() - image.width()) < 1 && std::abs(fitted.height() - image.height()) < 1;
    const QSizeF drawn = as_is ? image : fitted;
    const QRectF target(QPointF(std::floor((width() - drawn.width()) / 2), std::floor((height() - drawn.height()) / 2)),
                        drawn);
    for (const QRect& margin : QRegion(rect()).subtracted(QRegion(target.toAlignedRect())))
        painter.fillRect(margin, Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !as_is);
    painter.drawImage(target, *shown_);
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
