#include "chooser_button.hpp"

#include <QFontMetrics>

namespace {

constexpr int button_characters = 24;  // the button's width, in characters of its own font

}  // namespace

ChooserButton::ChooserButton(QWidget* parent) : PressButton(tr("select movie file"), parent)
{
    QFont large = font();
    large.setPointSize(20);
    setFont(large);
    const QFontMetrics metrics(font());
    setFixedSize(button_characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    // The border is the focus's outline, the lighter grey the pointer's hover.
    setStyleSheet("QPushButton { background-color: #999999; border: 2px solid #999999; padding: 0; }"
                  "QPushButton:hover { background-color: #b3b3b3; border-color: #b3b3b3; }"
                  "QPushButton:focus { border-color: #1d4f91; }"
                  "QPushButton:pressed, QPushButton[busy=\"true\"] { background-color: #aaaaaa; }");
}

void ChooserButton::show_running(bool running)
{
    setText(running ? tr("Stop") : tr("select movie file"));
    // The folder's dialog has no button of its own: the window's four widgets stay as they are.
    setToolTip(running ? tr("End the run here, keeping what it made (Esc)")
                       : tr("Movies, or a folder of photos as a time-lapse: all of its photos, "
                            "the folder dropped here, or Ctrl+Shift+O"));
}
