#pragma once
// The movies of one choice, a line each with how each went; the line selected (a
// click, the arrow keys) picks the result the window shows. As tall as its lines,
// up to six; past that it scrolls, always showing the selected line whole.

#include <QListWidget>
#include <QString>
#include <QStringList>

class BatchList : public QListWidget {
    Q_OBJECT
public:
    explicit BatchList(QWidget* parent = nullptr);

    // A line for each of `movies`, each "waiting"; none selected.
    void start(const QStringList& movies);
    // A line for each of `movies` after the others, each "waiting".
    void append(const QStringList& movies);
    // What became of movie `index`, shown after its name.
    void set_state(int index, const QString& state);
    // The lines as shown, one a movie.
    QString text() const;

    QSize sizeHint() const override;
    // A scroll area's own, but never above the size hint: that minimum holds room for
    // the scroll bar's arrows, four lines on Windows, where a list of fewer lines then
    // stood taller than its lines.
    QSize minimumSizeHint() const override;

signals:
    // The user moved the selection to movie `index`.
    void movie_selected(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // After Qt has laid the rows out anew, a moment after a line's text or the width
    // changed: the list's height follows them.
    void updateGeometries() override;

private:
    // The height of a row of one line of text.
    int one_line_height() const;
    // The height of all rows together, as laid out at the list's width.
    int lines_height() const;
    // Scrolls the selected line wholly into sight.
    void show_current();

    QStringList movies_;
    int laid_out_height_ = -1;  // lines_height() when the size hint last changed
};
