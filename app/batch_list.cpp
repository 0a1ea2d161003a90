#include "batch_list.hpp"

#include "status_text.hpp"

#include <algorithm>

namespace {

constexpr int most_rows_shown = 6;  // more scroll

}  // namespace

BatchList::BatchList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(true);
    setTextElideMode(Qt::ElideMiddle);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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

void BatchList::set_state(int index, const QString& state)
{
    if (QListWidgetItem* line = item(index))
        line->setText(movie_line(movies_.value(index), state));
}

QString BatchList::text() const
{
    QStringList lines;
    for (int i = 0; i < count(); ++i)
        lines << item(i)->text();
    return lines.join('\n');
}

QSize BatchList::sizeHint() const
{
    const int rows = std::clamp(count(), 1, most_rows_shown);
    const int row_height = count() > 0 ? std::max(sizeHintForRow(0), fontMetrics().height()) : fontMetrics().height();
    return {QListWidget::sizeHint().width(), rows * (row_height + 2) + 2 * frameWidth() + 4};
}
