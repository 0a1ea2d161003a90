#pragma once
// The chooser's status line and the run's warnings under it: each text kept whole, and
// shown wrapped to the room the window gives it.

#include <QString>

class MessageLabel;

class ChooserStatus {
public:
    // Makes both labels, for the window's layout to take: the status line says "-", the
    // warnings are hidden.
    ChooserStatus();

    MessageLabel* status_line() const { return status_line_; }
    MessageLabel* warnings() const { return warnings_; }

    // What the status line says, as plain text.
    const QString& text() const { return text_; }

    void set(const QString& text, const QString& warnings);
    // Shows each text whole, `room` pixels wide at most; the warnings only where there are any.
    void show_in(int room);

private:
    MessageLabel* const status_line_;
    MessageLabel* const warnings_;  // a run's warnings, in full
    QString text_ = "-";  // the status line's whole text, as it is bound to its width
    QString warnings_text_;
};
