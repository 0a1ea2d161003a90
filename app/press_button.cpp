#include "press_button.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

void PressButton::set_busy(bool busy)
{
    // Its own look rather than the button's down state, which focus changes undo.
    setProperty("busy", busy);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void PressButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit pressed_down();
}

void PressButton::keyPressEvent(QKeyEvent* event)
{
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        // A held key repeats; one press is one choice.
        if (!event->isAutoRepeat())
            emit pressed_down();
        return;
    }
    QPushButton::keyPressEvent(event);
}
