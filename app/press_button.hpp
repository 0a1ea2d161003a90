#pragma once
// The chooser's one button: it answers at the press, to any mouse button.

#include <QPushButton>

// A push button that reports a press of any mouse button, at the press, and Space,
// Return or Enter while it has the focus.
class PressButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // Shown held down while the window is busy with what the press asked for.
    void set_busy(bool busy);

signals:
    // As the button goes down, whether it means choose or Stop: the window acts at once.
    void pressed_down();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
