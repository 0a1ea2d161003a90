#pragma once
// What the window tests share to find a window's parts and wait on them: a button by
// the words it shows, and the window's own event handling until something holds.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>
#include <QWidget>

// Lets the windows handle their events until `done` holds; gives up after a long while.
template <typename Done>
bool wait_until(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Opens `window`, active, with the focus where it puts it.
inline void show_active(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

// A key pressed and let go on `widget`, as the keyboard gives it.
inline void key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// The button in `widget` that reads `text` (its shortcut's & left out), or nullptr.
inline QPushButton* button_in(QWidget& widget, const QString& text)
{
    for (QPushButton* b : widget.findChildren<QPushButton*>())
        if (b->text().remove('&') == text)
            return b;
    return nullptr;
}
