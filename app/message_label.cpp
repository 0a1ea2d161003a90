/*
 * Shows a message at its natural size or wrapped to a fixed width, and puts what is selected on
 * the clipboard. show_whole may leave break marks in the label's text, so the key, mouse and menu
 * handlers all copy through copy_selection, which takes them out again.
 */
#include "message_label.hpp"

#include "status_text.hpp"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

MessageLabel::MessageLabel(int points, QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter);
    QFont larger = font();
    larger.setPointSize(points);
    setFont(larger);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void MessageLabel::show_whole(const QString& text, int room)
{
    setText(wrappable(text, fontMetrics(), room));
    setWordWrap(false);
    // Undoes the fixed width and minimum height that an earlier, longer message left, which would
    // otherwise still bind this one.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (sizeHint().width() <= room)
        return;
    setWordWrap(true);
    setFixedWidth(room);
    // heightForWidth answers for wrapped text, so word wrap has to be on by now.
    setMinimumHeight(heightForWidth(room));
}

void MessageLabel::keyPressEvent(QKeyEvent* event)
{
    // Taken even with nothing selected: the clipboard then keeps what it had, and the key doesn't
    // reach QLabel.
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelectedText())
            copy_selection(QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void MessageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // On X11 a selection is pasted with the middle button: it holds the same text.
    if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
        copy_selection(QClipboard::Selection);
}

void MessageLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(tr("&Copy"), this, [this] { copy_selection(QClipboard::Clipboard); })
        ->setEnabled(hasSelectedText());
    menu.addAction(tr("Select All"), this, [this] { setSelection(0, text().size()); });
    menu.exec(event->globalPos());
}

void MessageLabel::copy_selection(QClipboard::Mode mode) const
{
    // The selection gives its line ends as Unicode's paragraph separators; a copy has "\n".
    QString text = without_break_marks(selectedText());
    text.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
    QGuiApplication::clipboard()->setText(text, mode);
}
