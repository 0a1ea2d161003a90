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
                                 QLabel* byline)
    : window_(window), result_(result), header_spaces_(std::move(header_spaces)), byline_(byline)
{
}

void ChooserGeometry::fit(bool anew)
{
    QWidget& w = *window_;
    const QScreen* shown_on = w.screen();
    if (!shown_on || growing_ || !w.layout() || (anew && !w.isVisible()))
        return;
    // The texts may wrap anew as the window grows, so it is measured again each time.
    growing_ = true;
    const int frame = w.frameGeometry().height() - w.height();
    const int tallest = shown_on->availableGeometry().height() - frame;
    const auto start_again = [&w, tallest] {
        w.layout()->activate();
        w.resize(w.width(), std::min(std::max(first_height, w.layout()->minimumSize().height()), tallest));
    };
    if (anew) {
        set_compact(false);
        start_again();
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        w.layout()->activate();
        result_->layout()->activate();  // its image's room with its bar and line as they show now
        const int missing = std::max(result_->isVisibleTo(&w) ? result_->missing_height() : 0,
                                     w.layout()->minimumSize().height() - w.height());
        if (anew && !compact_ && w.height() + missing > tallest) {
            set_compact(true);
            start_again();
            continue;
        }
        const int wanted = std::min(w.height() + missing, tallest);
        if (wanted <= w.height())
            break;
        w.resize(w.width(), wanted);
    }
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
    // Grown downwards past the screen's foot, the window moves up until it is whole:
    // size and place asked for together, which a window manager honours as one.
    const QRect room = window_->screen()->availableGeometry();
    const QRect outer = window_->frameGeometry();
    const int up = std::min(outer.bottom() - room.bottom(), outer.top() - room.top());
    if (up > 0)
        window_->setGeometry(window_->geometry().translated(0, -up));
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
