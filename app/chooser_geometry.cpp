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
#include <memory>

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
    const QRect outer = w.frameGeometry();
    const QSize frame = outer.size() - w.size();
    const QSize largest = room.size() - frame;
    // The height it can take without moving: down to the screen's foot.
    const int below = std::min(largest.height(), std::max(w.height(), room.bottom() + 1 - outer.top() - frame.height()));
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
    if (result_shown && !judged_ && !own.isEmpty()) {
        judged_ = true;
        judged = needed(own.scaled(own.boundedTo(room.size() / 2), Qt::KeepAspectRatio).expandedTo(least_image));
    }
    const QSize wanted = w.size().expandedTo(least).expandedTo(judged).boundedTo(largest).expandedTo(w.size());
    w.layout()->activate();
    if (wanted != w.size())
        w.resize(wanted);
    keep_on_screen();
    growing_ = false;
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

void ChooserGeometry::keep_on_screen()
{
    // Grown past the screen's foot or its right side, the window moves back by what
    // would leave it, no further: size and place asked for together, which a window
    // manager honours as one.
    const QRect room = window_->screen()->availableGeometry();
    const QRect outer = window_->frameGeometry();
    const int up = std::min(outer.bottom() - room.bottom(), outer.top() - room.top());
    const int left = std::min(outer.right() - room.right(), outer.left() - room.left());
    if (up > 0 || left > 0)
        window_->setGeometry(window_->geometry().translated(-std::max(0, left), -std::max(0, up)));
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
