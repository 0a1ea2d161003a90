#include "activity_chart.hpp"

#include "status_text.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

const QColor kept_colour(46, 157, 74);
const QColor line_colour(29, 79, 145);
const QColor level_colour(217, 130, 43);
const QColor position_colour(200, 40, 40);
constexpr int kept_bar = 5;         // the kept marks' height under the plot
constexpr int least_label_gap = 56; // between the clock's labels

// A tick every so many seconds, the first of these that leaves the labels room.
double tick_step(double span, int width)
{
    for (const double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0})
        if (span / step * least_label_gap <= width)
            return step;
    return 7200;
}

}  // namespace

void ActivitySeries::add(double seconds, double activity, bool kept)
{
    points.push_back({float(seconds), float(activity), kept});
}

double ActivitySeries::span() const
{
    const double read = points.empty() ? 0 : points.back().seconds;
    return std::max({stated_seconds, read, 1.0});
}

std::vector<std::pair<double, double>> ActivitySeries::kept_stretches() const
{
    std::vector<std::pair<double, double>> stretches;
    // A frame stands for the time up to the next one.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!points[i].kept)
            continue;
        const double from = points[i].seconds;
        const double to = i + 1 < points.size() ? points[i + 1].seconds : from;
        if (!stretches.empty() && i > 0 && points[i - 1].kept)
            stretches.back().second = to;
        else
            stretches.emplace_back(from, to);
    }
    return stretches;
}

ActivityChart::ActivityChart(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(tr("Each frame's activity over the movie's time; frames from 5 up are kept (green)"));
}

void ActivityChart::show_series(const ActivitySeries* series)
{
    series_ = series;
    update();
}

QSize ActivityChart::sizeHint() const
{
    return {400, fontMetrics().height() * 6};
}

QSize ActivityChart::minimumSizeHint() const
{
    return {200, fontMetrics().height() * 6};
}

void ActivityChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int text_height = metrics.height();
    const int left = metrics.horizontalAdvance(QStringLiteral("000")) + 10;
    const int right = 12;
    // The plot, with the kept marks and the clock's labels below it.
    const QRectF plot(left, text_height / 2.0, std::max(1, width() - left - right),
                      std::max(1, height() - text_height / 2 - kept_bar - 4 - text_height - 2));
    painter.fillRect(plot, palette().base());

    if (!series_) {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(plot);
        return;
    }
    const ActivitySeries& series = *series_;
    const double span = series.span();
    double top = 10;
    for (const ActivitySeries::Point& point : series.points)
        top = std::max(top, double(point.activity));
    top = std::ceil(top * 1.1 / 5) * 5;
    const auto x_of = [&](double seconds) { return plot.left() + plot.width() * seconds / span; };
    const auto y_of = [&](double activity) { return plot.bottom() - plot.height() * activity / top; };

    // The kept stretches: a light band over the plot and a mark under it.
    const QRectF marks(plot.left(), plot.bottom() + 2, plot.width(), kept_bar);
    for (const auto& [from, to] : series.kept_stretches()) {
        const double x0 = x_of(from), x1 = std::max(x_of(to), x0 + 1.5);
        QColor band = kept_colour;
        band.setAlpha(50);
        painter.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), band);
        painter.fillRect(QRectF(x0, marks.top(), x1 - x0, marks.height()), kept_colour);
    }

    // The activity, the highest of the frames that share a column.
    QPainterPath line;
    int column = -1;
    double highest = 0;
    const auto add_column = [&] {
        if (column < 0)
            return;
        const QPointF at(plot.left() + column + 0.5, y_of(highest));
        if (line.elementCount() == 0)
            line.moveTo(at);
        else
            line.lineTo(at);
    };
    for (const ActivitySeries::Point& point : series.points) {
        const int c = std::clamp(int(x_of(point.seconds) - plot.left()), 0, int(plot.width()) - 1);
        if (c != column) {
            add_column();
            column = c;
            highest = 0;
        }
        highest = std::max(highest, double(point.activity));
    }
    add_column();
    painter.setPen(QPen(line_colour, 1.5));
    painter.drawPath(line);

    // The level from which frames are kept.
    // On a pixel row of its own, so that it stays crisp.
    const double level_y = std::floor(y_of(thresh)) + 0.5;
    painter.setPen(QPen(level_colour, 1, Qt::DashLine));
    painter.drawLine(QPointF(plot.left(), level_y), QPointF(plot.right(), level_y));

    // Where the run is.
    if (series.running && !series.points.empty()) {
        painter.setPen(QPen(position_colour, 1.5));
        const double x = x_of(series.points.back().seconds);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, marks.bottom()));
    }

    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);

    // The labels: activity at the left, the movie's clock below.
    painter.setPen(palette().color(QPalette::WindowText));
    const auto y_label = [&](double activity, const QColor& colour) {
        painter.setPen(colour);
        painter.drawText(QRectF(0, y_of(activity) - text_height / 2.0, left - 5, text_height),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(activity));
    };
    // The level of 5 always; 0 and the top where they leave it room.
    y_label(thresh, level_colour);
    if (y_of(0) - y_of(thresh) >= text_height)
        y_label(0, palette().color(QPalette::WindowText));
    if (y_of(thresh) - y_of(top) >= text_height)
        y_label(top, palette().color(QPalette::WindowText));
    painter.setPen(palette().color(QPalette::WindowText));
    const double step = tick_step(span, int(plot.width()));
    const double label_top = marks.bottom() + 2;
    for (double t = 0; t <= span + 1e-9; t += step) {
        const QString text = movie_clock(t);
        const int w = metrics.horizontalAdvance(text);
        const double x = std::clamp(x_of(t) - w / 2.0, 0.0, double(width() - w));
        painter.drawText(QRectF(x, label_top, w, text_height), Qt::AlignCenter, text);
    }
}
