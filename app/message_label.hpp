#pragma once
// A label that says what happened (the status line, the warnings): plain text,
// selectable so that a path or a reason can be copied, shown whole in the room it is
// given. Long paths wrap at zero-width spaces nobody sees; what is copied is the
// text itself, without them, so that a copied path can be pasted and used.

#include <QClipboard>
#include <QLabel>

class MessageLabel : public QLabel {
public:
    explicit MessageLabel(int points, QWidget* parent = nullptr);

    // Shows `text` whole, `room` pixels wide at most: at its natural size where it
    // fits, else wrapped, as tall as its lines need.
    void show_whole(const QString& text, int room);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copy_selection(QClipboard::Mode mode) const;
};
