#include "preview_room.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int frame_allowance = 48;  // a window manager's title bar and borders
constexpr int gap = 8;               // between the preview and the chooser
const QMargins typical_frame(8, 32, 8, 8);  // until the window manager's own is known

// The preview's pixels per pixel of Qt's: OpenCV draws it with Qt on Linux, in Qt's
// scaled pixels, and with Windows' own calls on Windows, in the screen's real ones.
qreal preview_pixel_ratio(const QScreen* screen)
{
#ifdef _WIN32
    return screen->devicePixelRatio();
#else
    (void)screen;
    return 1;
#endif
}

// The frame around `window` as the window manager draws it: known once it has been
// framed; until then, the frame of `framed`, a window of the same program already shown.
QMargins frame_of(const QWidget* window, const QWidget* framed)
{
    const auto margins = [](const QWidget* w) {
        const QRect outer = w->frameGeometry(), inner = w->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    const QMargins own = margins(window);
    if (!own.isNull() || !framed || !framed->isVisible())
        return own;
    return margins(framed);
}

// `rect` moved as little as it takes to lie inside `room`; to its top left where it is larger.
QRect inside(QRect rect, const QRect& room)
{
    rect.moveLeft(std::max(room.left(), std::min(rect.left(), room.right() + 1 - rect.width())));
    rect.moveTop(std::max(room.top(), std::min(rect.top(), room.bottom() + 1 - rect.height())));
    return rect;
}

// `outer` beside `chooser` where it fits whole (right, left, below, above), slid along
// the chooser's side into `room`; otherwise only moved inside `room`.
QRect beside_or_inside(const QRect& outer, const QRect& room, const QWidget* chooser)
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
    return inside(outer, room);
}

// Sets the preview's largest size: the primary screen less its panels and a
// window manager's frame. Leaves no limit where there is no screen.
void fit_preview_to_screen(RunOptions& options)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const qreal ratio = preview_pixel_ratio(screen);
    options.preview_max_width = std::max(1, int((room.width() - frame_allowance) * ratio));
    options.preview_max_height = std::max(1, int((room.height() - frame_allowance) * ratio));
}

// Sets the preview's largest size to the room beside `chooser` on its screen, the
// widest of the four sides, so that the preview never covers it.
void fit_preview_beside(RunOptions& options, const QWidget* chooser)
{
    const QScreen* screen = chooser->screen();
    if (!screen || !chooser->isVisible()) {
        fit_preview_to_screen(options);
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect c = chooser->frameGeometry();
    const QSize sides[] = {
        {room.right() - c.right() - gap, room.height()},   // right
        {c.left() - room.left() - gap, room.height()},     // left
        {room.width(), room.bottom() - c.bottom() - gap},  // below
        {room.width(), c.top() - room.top() - gap},        // above
    };
    // The side where a movie of the common shape is shown largest.
    QSize best(0, 0);
    for (const QSize& side : sides) {
        const QSize inner = side - QSize(frame_allowance / 4, frame_allowance);
        if (std::min(inner.width(), inner.height() * 16 / 9) > std::min(best.width(), best.height() * 16 / 9))
            best = inner;
    }
    // Too little room anywhere: the preview may cover the chooser, as from a terminal.
    if (best.width() < 160 || best.height() < 90) {
        fit_preview_to_screen(options);
        return;
    }
    const qreal ratio = preview_pixel_ratio(screen);
    options.preview_max_width = int(best.width() * ratio);
    options.preview_max_height = int(best.height() * ratio);
}

}  // namespace

PreviewPlacement::PreviewPlacement(QWidget* beside) : beside_(beside)
{
    qApp->installEventFilter(this);
}

PreviewPlacement::~PreviewPlacement()
{
    qApp->removeEventFilter(this);
}

void PreviewPlacement::guide(RunOptions& options) const
{
    if (beside_)
        fit_preview_beside(options, beside_);
    else
        fit_preview_to_screen(options);
    options.preview_spot = [this](cv::Size drawn) {
        const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
        const QScreen* screen = chooser ? chooser->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return cv::Point(0, 0);
        // In Qt's pixels: the window as it will be framed, in the middle of the screen's
        // room or beside the chooser.
        const QRect room = screen->availableGeometry();
        const qreal ratio = preview_pixel_ratio(screen);
        QMargins frame = chooser ? frame_of(chooser, nullptr) : QMargins();
        if (frame.isNull())
            frame = typical_frame;
        QRect outer(QPoint(0, 0), QSize(int(drawn.width / ratio), int(drawn.height / ratio)).grownBy(frame));
        outer.moveCenter(room.center());
        const QPoint spot = beside_or_inside(outer, room, chooser).topLeft();
        // In the preview's pixels, which scale about the screen's corner.
        const QPoint origin = screen->geometry().topLeft();
        return cv::Point(origin.x() + int((spot.x() - origin.x()) * ratio),
                         origin.y() + int((spot.y() - origin.y()) * ratio));
    };
}

bool PreviewPlacement::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move) {
        auto* window = qobject_cast<QWidget*>(watched);
        // The preview is the library's own window; it is known by its title.
        if (window && window->isWindow() && window->windowTitle() == QLatin1String(preview_title) && !placing_) {
            placing_ = true;
            // Once shown where it belongs, a move (the user's, or the window manager's
            // framing) is only kept inside the screen.
            place(window, type != QEvent::Move);
            placing_ = false;
            // A window manager may place it again after framing it, without a move
            // that tells its frame: looked at again once it has settled.
            if (type == QEvent::Show)
                for (const int ms : {250, 1000})
                    QTimer::singleShot(ms, window, [this, guard = QPointer<QObject>(this), window] {
                        if (guard && window->isVisible() && !placing_) {
                            placing_ = true;
                            place(window, true);
                            placing_ = false;
                        }
                    });
        }
    }
    return false;
}

void PreviewPlacement::place(QWidget* preview, bool beside_chooser)
{
    const QWidget* chooser = beside_ && beside_->isVisible() ? beside_.data() : nullptr;
    const QScreen* screen = chooser ? chooser->screen() : preview->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QMargins frame = frame_of(preview, chooser);
    QRect outer = preview->geometry().marginsAdded(frame);
    outer.moveTopLeft(preview->frameGeometry().topLeft());

    const QRect wanted = beside_or_inside(outer, room, beside_chooser ? chooser : nullptr);
    if (wanted.topLeft() != outer.topLeft())
        preview->move(wanted.topLeft());  // a window's position is its frame's
}
