#include "chooser_geometry.hpp"

#include "result_panel.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The room a window has on its screen, worked out in the screen's own pixels: on a
// scaled desktop Qt truncates the frame's margins and rounds places and sizes, each of
// which can leave the frame a pixel past the screen's edge.
class ScreenRoom {
public:
    // `frame`: the frame's margins, as Qt gives them.
    ScreenRoom(const QWidget& w, QMargins frame)
        : window_(w.geometry()),
          scale_(w.devicePixelRatioF()),
          // A place the window manager chose, read back through the rounding, can be a
          // pixel off where the scale is not whole.
          slack_(scale_ == std::floor(scale_) ? 0 : 1)
    {
        const QScreen& screen = *w.screen();
        origin_ = screen.geometry().topLeft();
        const QRect room = screen.availableGeometry();
        frame_ = QMargins(most_pixels(frame.left()), most_pixels(frame.top()), most_pixels(frame.right()),
                          most_pixels(frame.bottom()));
        // The room's first pixel as late as, and its end as early as, its rounded size allows.
        const auto first = [this](int at, int origin, qreal half) {
            return origin + int(std::ceil((at - origin + half) * scale_ - 1e-6)) - (half > 0 ? 1 : 0);
        };
        first_ = QPoint(first(room.left(), origin_.x(), 0.5), first(room.top(), origin_.y(), 0.5));
        end_ = QPoint(first(room.left(), origin_.x(), -0.5) + int(std::ceil((room.width() - 0.5) * scale_ - 1e-6)),
                      first(room.top(), origin_.y(), -0.5) + int(std::ceil((room.height() - 0.5) * scale_ - 1e-6)));
    }

    // The largest size the window itself can have with its frame on the screen.
    QSize largest() const
    {
        return {most_points(end_.x() - first_.x() - frame_.left() - frame_.right() - slack_),
                most_points(end_.y() - first_.y() - frame_.top() - frame_.bottom() - slack_)};
    }

    // The largest height the window itself can have where it stands, its frame down to the screen's foot.
    int height_below() const
    {
        return most_points(end_.y() - pixel(window_.top(), origin_.y()) - frame_.bottom() - slack_);
    }

    // The farthest right and down the window itself can stand at its size, its frame
    // still on the screen; never left of or above the screen's own top-left.
    QPoint farthest_top_left() const
    {
        const auto farthest = [this](int first, int end, int near, int far, int size, int origin) {
            const int least = origin + int(std::ceil((first + near - origin - 0.5) / scale_ - 1e-6));
            const int most = origin + most_points(end - far - slack_ - pixels(size) - origin);
            return std::max(least, most);
        };
        return {farthest(first_.x(), end_.x(), frame_.left(), frame_.right(), window_.width(), origin_.x()),
                farthest(first_.y(), end_.y(), frame_.top(), frame_.bottom(), window_.height(), origin_.y())};
    }

private:
    // Qt's own conversions: sizes and places rounded, a place from the screen's origin.
    int pixels(int points) const { return qRound(points * scale_); }
    int pixel(int at, int origin) const { return origin + pixels(at - origin); }
    // The most points whose pixels, rounded, are no more than `pixels`.
    int most_points(int pixels) const { return int(std::ceil((pixels + 0.5) / scale_ - 1e-6)) - 1; }
    // The most pixels a frame's margin of `points` can be, which Qt gives truncated.
    int most_pixels(int points) const
    {
        return scale_ == 1 ? points : int(std::ceil((points + 1) * scale_ - 1e-6)) - 1;
    }

    QRect window_;
    qreal scale_;
    int slack_;
    QPoint origin_;
    QMargins frame_;
    QPoint first_, end_;  // the room in pixels: its first, and one past its last
};

}  // namespace

ChooserGeometry::ChooserGeometry(QWidget* window, ResultPanel* result, std::vector<QSpacerItem*> header_spaces,
                                 QLabel* byline, std::vector<QWidget*> below_texts)
    : window_(window),
      result_(result),
      header_spaces_(std::move(header_spaces)),
      byline_(byline),
      below_texts_(std::move(below_texts))
{
}

void ChooserGeometry::fit(bool anew)
{
    QWidget& w = *window_;
    const QScreen* shown_on = w.screen();
    if (!shown_on || growing_ || !w.layout() || (anew && !w.isVisible()))
        return;
    growing_ = true;
    const QRect room = shown_on->availableGeometry();
    const QMargins frame = frame_margins();
    const ScreenRoom on_screen(w, frame);
    const QSize largest = on_screen.largest();
    // The height it can take without moving: down to the screen's foot.
    const int below = std::min(largest.height(), std::max(w.height(), on_screen.height_below()));
    const bool result_shown = result_->isVisibleTo(&w);
    const bool nothing_below = !result_shown && std::none_of(below_texts_.begin(), below_texts_.end(),
                                                             [&w](QWidget* part) { return part->isVisibleTo(&w); });
    if (anew && compact_ && nothing_below)
        set_compact(false);
    // What the window needs to give its image `image`: measured from the layout's
    // sizes, not its geometry, which a window manager's answer may not yet have set.
    const auto needed = [&](QSize image) {
        result_->hold_image_room(image);
        w.layout()->invalidate();
        const QSize size = w.layout()->minimumSize();
        result_->hold_image_room({});
        return size;
    };
    const QSize least_image = result_shown ? result_->least_image_size() : QSize();
    QSize least = needed(least_image);
    // While a run goes its result is still to come: the header makes room for it from
    // the start, so that it does not change when the run ends.
    const int to_come = !result_shown && !nothing_below ? result_->least_height() : 0;
    if (!compact_ && least.height() + to_come > below) {
        // The header gives way before the window would have to move up.
        set_compact(true);
        least = needed(least_image);
    }
    // The first result on a screen with room for it: up to its own size, at most half
    // the screen each way, so that a person can judge it before resizing anything.
    QSize judged = least;
    const QSize own = result_->still_size();
    const bool judging = result_shown && !judged_ && !own.isEmpty();
    if (judging)
        judged = needed(own.scaled(own.boundedTo(room.size() / 2), Qt::KeepAspectRatio).expandedTo(least_image));
    const QSize wanted = w.size().expandedTo(least).expandedTo(judged).boundedTo(largest).expandedTo(w.size());
    w.layout()->activate();
    if (wanted != w.size())
        w.resize(wanted);
    if (judging)
        judge_at(wanted);
    keep_on_screen(frame);
    growing_ = false;
}

QMargins ChooserGeometry::frame_margins()
{
    // Qt reckons a frame's far sides from the size it believes the window has, which
    // while a window manager is still answering resizes can be far from the size it
    // has: a reading is taken once the window and its reading have stayed the same for
    // a moment.
    const QWidget& w = *window_;
    const QWindow* handle = w.windowHandle();
    const QRect outer = w.frameGeometry(), inside = w.geometry();
    const QMargins read = handle ? handle->frameMargins()
                                 : QMargins(inside.left() - outer.left(), inside.top() - outer.top(),
                                            outer.right() - inside.right(), outer.bottom() - inside.bottom());
    if (read != last_read_ || inside != last_inside_ || !read_since_.isValid())
        read_since_.start();
    last_read_ = read;
    last_inside_ = inside;
    // A frame's far sides are borders, no thicker than its near sides and its title together.
    const int near = read.left() + read.top();
    const bool plausible = read.left() >= 0 && read.top() >= 0 && read.right() >= 0 && read.bottom() >= 0 &&
                           read.right() <= near && read.bottom() <= near;
    const bool steady = plausible && read_since_.elapsed() >= 100;
    if (!frame_taken_ || steady) {
        frame_ = QMargins(std::max(0, read.left()), std::max(0, read.top()), std::max(0, read.right()),
                          std::max(0, read.bottom()));
        frame_taken_ = steady;
    }
    return frame_;
}

void ChooserGeometry::judge_at(QSize size)
{
    // A window manager still answering an earlier resize can give the window back its
    // old size or place after this one was asked: until the size has held, it is asked again.
    judged_size_ = size;
    if (judging_)
        return;
    judging_ = new QTimer(window_);
    judging_->setInterval(20);
    held_.start();
    waited_.start();
    QObject::connect(judging_, &QTimer::timeout, window_, [this] {
        // Asked again, size and place, for what did not take.
        fit(false);
        const QWidget& w = *window_;
        const bool exposed = w.windowHandle() && w.windowHandle()->isExposed();
        if (!exposed || w.size().boundedTo(judged_size_) != judged_size_)
            held_.start();
        if (waited_.elapsed() < 1500 && held_.elapsed() < 150)
            return;
        judged_ = true;
        judging_->deleteLater();
        judging_ = nullptr;
    });
    judging_->start();
}

void ChooserGeometry::set_compact(bool compact)
{
    // On a short screen the still image gets the room before the header does.
    compact_ = compact;
    for (QSpacerItem* space : header_spaces_)
        space->changeSize(0, compact ? status_margin : wide_space, QSizePolicy::Minimum, QSizePolicy::Fixed);
    byline_->setVisible(!compact);
    window_->layout()->invalidate();
}

void ChooserGeometry::keep_on_screen(QMargins frame)
{
    // Grown past the screen's foot or its right side, the window moves back by what
    // would leave it, no further: size and place asked for together, which a window
    // manager honours as one.
    const QRect inside = window_->geometry();
    const QPoint most = ScreenRoom(*window_, frame).farthest_top_left();
    const QPoint top_left(std::min(inside.x(), most.x()), std::min(inside.y(), most.y()));
    if (top_left != inside.topLeft())
        window_->setGeometry(QRect(top_left, inside.size()));
}

void ChooserGeometry::once_placed(std::function<void()> then)
{
    // Asked again every 20 ms.
    auto* timer = new QTimer(window_);
    auto clock = std::make_shared<QElapsedTimer>();
    auto steady = std::make_shared<QElapsedTimer>();
    auto last = std::make_shared<QRect>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, window_, [w = window_, timer, clock, steady, last, then] {
        const bool exposed = w->windowHandle() && w->windowHandle()->isExposed();
        if (!exposed || w->frameGeometry() != *last) {
            *last = w->frameGeometry();
            steady->start();
        }
        if (clock->elapsed() < 1500 && (!exposed || steady->elapsed() < 150))
            return;
        timer->deleteLater();
        then();
    });
    timer->start();
}
