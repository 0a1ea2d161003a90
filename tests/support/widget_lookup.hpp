#pragma once
// What the window tests share to find a window's parts and wait on them: a button by
// the words it shows, and the window's own event handling until something holds.

#include <QApplication>
#include <QElapsedTimer>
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

// The button in `widget` that reads `text` (its shortcut's & left out), or nullptr.
inline QPushButton* button_in(QWidget& widget, const QString& text)
{
    for (QPushButton* b : widget.findChildren<QPushButton*>())
        if (b->text().remove('&') == text)
            return b;
    return nullptr;
}
