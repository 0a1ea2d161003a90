#pragma once
// The movies that later starts of the program hand to the chooser while it cannot run
// them yet (a dialog is open, dropped movies wait, a stopped batch is ending, or the
// window waits for its place before the movies it was started with): they wait in the
// order they came.

#include <QStringList>
#include <utility>

class HandedMovies {
public:
    // Movies handed over: they wait after those already waiting.
    void add(const QStringList& movies) { waiting_ << movies; }

    // The window waits for its place: what is handed meanwhile waits with it...
    void hold() { held_ = true; }
    // ...and runs after `first`, the movies the window was started with, once it is placed.
    QStringList release(const QStringList& first)
    {
        held_ = false;
        return first + take();
    }
    bool held() const { return held_; }

    // All that waits, in order; none are left waiting.
    QStringList take() { return std::exchange(waiting_, {}); }

private:
    QStringList waiting_;
    bool held_ = false;
};
