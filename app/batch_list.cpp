#include "batch_list.hpp"

#include "status_text.hpp"

#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

constexpr int most_lines_shown = 6;  // more scroll

// Measures a line wrapped at the width it is drawn at: the viewport's. Qt's list lays
// its rows out at that width less a scroll bar's, so a line that fits the one but not
// the other got a row of two lines and was drawn on one, up to the list's edge.
class WrappedLines : public QStyledItemDelegate {
public:
    explicit WrappedLines(QListView* list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem drawn = option;
        drawn.rect = QRect(0, 0, std::max(1, list_->viewport()->width() - 2 * list_->spacing()),
                           std::max(1, option.rect.height()));
        return QStyledItemDelegate::sizeHint(drawn, index);
    }

private:
    QListView* const list_;
};

}  // namespace

BatchList::BatchList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(true);
    setItemDelegate(new WrappedLines(this));
    setTextElideMode(Qt::ElideMiddle);
    // As tall as its lines, never taller: room the layout has over goes elsewhere.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // With the keyboard focus, the dark outline that the chooser's button shows.
    setStyleSheet("BatchList { border: 2px solid palette(mid); }"
                  "BatchList:focus { border-color: #1d4f91; }");
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            emit movie_selected(row);
    });
}

void BatchList::start(const QStringList& movies)
{
    const QSignalBlocker quiet(this);
    clear();
    movies_ = movies;
    for (const QString& movie : movies)
        addItem(movie_line(movie, tr("waiting")));
    updateGeometry();
}

void BatchList::append(const QStringList& movies)
{
    const QSignalBlocker quiet(this);
    movies_ << movies;
    for (const QString& movie : movies)
        addItem(movie_line(movie, tr("waiting")));
    updateGeometry();
}

void BatchList::set_state(int index, const QString& state)
{
    QListWidgetItem* line = item(index);
    if (!line)
        return;
    line->setText(movie_line(movies_.value(index), state));
    // A warning makes the line two: the list grows, and the selected line, grown too,
    // stays whole in sight.
    updateGeometry();
    show_current();
}

QString BatchList::text() const
{
    QStringList lines;
    for (int i = 0; i < count(); ++i)
        lines << item(i)->text();
    return lines.join('\n');
}

int BatchList::one_line_height() const
{
    // A row of one line as the style draws it: text, margins and focus frame.
    QStyleOptionViewItem option = viewOptions();
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    return std::max(style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height(),
                    fontMetrics().height());
}

int BatchList::lines_height() const
{
    // Each row as laid out at the list's width, where a long line wraps.
    int height = 0;
    for (int i = 0; i < count(); ++i)
        height += visualItemRect(item(i)).height() + spacing();
    return height;
}

QSize BatchList::sizeHint() const
{
    const int tallest = most_lines_shown * one_line_height();
    const int rows = std::clamp(lines_height(), one_line_height(), tallest);
    return {QListWidget::sizeHint().width(), rows + 2 * frameWidth()};
}

QSize BatchList::minimumSizeHint() const
{
    const QSize least = QListWidget::minimumSizeHint();
    return {least.width(), std::min(least.height(), sizeHint().height())};
}

void BatchList::resizeEvent(QResizeEvent* event)
{
    // The viewport's size: at a new width the lines wrap anew, and the list's height
    // follows them.
    QListWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
    show_current();
}

void BatchList::updateGeometries()
{
    QListWidget::updateGeometries();
    const int height = lines_height();
    if (height != laid_out_height_) {
        laid_out_height_ = height;
        updateGeometry();
    }
}

void BatchList::show_current()
{
    if (QListWidgetItem* current = currentItem())
        scrollToItem(current, QAbstractItemView::EnsureVisible);
}
