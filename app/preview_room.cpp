#include "preview_room.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int frame_allowance = 48;  // a window manager's title bar and borders

}  // namespace

void fit_preview_to_screen(RunOptions& options)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    options.preview_max_width = std::max(1, room.width() - frame_allowance);
    options.preview_max_height = std::max(1, room.height() - frame_allowance);
}
