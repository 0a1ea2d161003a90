#include "activity_chart.hpp"

#include "keep_rule.hpp"
#include "status_text.hpp"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

const QColor kept_colour(46, 157, 74);
const QColor line_colour(29, 79, 145);
const QColor level_colour(217, 130, 43);
const QColor position_colour(200, 40, 40);
const QColor moment_colour(142, 68, 173);
const QColor focus_colour(29, 79, 145);  // the chooser's button's focus outline
constexpr int focus_width = 2;
constexpr int kept_bar = 5;   // the kept marks' height under the plot
constexpr int label_gap = 8;  // least room between two texts side by side

// A tick every so many seconds, the first of these that leaves each label `room`.
double tick_step(double span, double width, int room)
{
    for (const double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0})
        if (span / step * room <= width)
            return step;
    return 7200;
}

bool meets(const QRectF& a, const QRectF& b, double gap)
{
    return a.adjusted(-gap, 0, gap, 0).intersects(b);
}

}  // namespace

void ActivitySeries::add(double seconds, double activity, bool kept)
{
    points.push_back({float(seconds), float(activity), kept});
}

double ActivitySeries::span() const
{
    const double read = points.empty() ? 0 : points.back().seconds;
    // After the run the movie is as long as it was read, whatever it stated.
    if (!running && read > 0)
        return read;
    return std::max({stated_seconds, read, 1.0});
}

bool ActivitySeries::stated_differs() const
{
    if (running || stated_seconds <= 0 || points.empty())
        return false;
    const double read = points.back().seconds;
    return std::abs(stated_seconds - read) > std::max(0.5, 0.01 * stated_seconds);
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

int ActivitySeries::kept_count() const
{
    return int(std::count_if(points.begin(), points.end(), [](const Point& point) { return point.kept; }));
}

double ActivitySeries::kept_seconds(int kept_index) const
{
    if (kept_index < 0)
        return -1;
    int k = 0;
    for (const Point& point : points)
        if (point.kept && k++ == kept_index)
            return point.seconds;
    return -1;
}

int ActivitySeries::nearest_kept(double seconds) const
{
    int nearest = -1, k = 0;
    double distance = 0;
    for (const Point& point : points) {
        if (!point.kept)
            continue;
        const double d = std::abs(point.seconds - seconds);
        if (nearest < 0 || d < distance) {
            nearest = k;
            distance = d;
        } else if (point.seconds > seconds) {
            break;  // the points go forward in time: the rest are further
        }
        ++k;
    }
    return nearest;
}


// Where everything goes for the widget's size and series now.
struct ActivityChart::Scale {
    QRectF plot;
    QRectF marks;      // the kept marks under the plot
    double span = 1;   // seconds across the plot
    double top = 10;   // the activity at the plot's top
    int hovered = -1;  // the point under the pointer
    std::vector<Label> labels;
    std::vector<QColor> colours;  // one a label
    std::vector<double> ticks;    // the activities with a label

    double x_of(double seconds) const { return plot.left() + plot.width() * seconds / span; }
    double y_of(double activity) const { return plot.bottom() - plot.height() * activity / top; }
    double seconds_at(double x) const { return std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0) * span; }
};

ActivityChart::ActivityChart(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    // Only a click takes the focus: the chooser's Tab order stays its buttons'.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tr("Each frame's activity over the movie's time; frames from %1 up are kept (green)").arg(thresh));
}

void ActivityChart::show_series(const ActivitySeries* series)
{
    series_ = series;
    moment_ = chosen_ = -1;
    update();
}

void ActivityChart::show_moment(int kept_index)
{
    moment_ = kept_index;
    // A frame asked for earlier may arrive after a later request: the keys and a drag
    // go on from the frame asked for last, not from the one that just arrived.
    if (chosen_ < 0)
        chosen_ = kept_index;
    update();
}

void ActivityChart::clear_moment()
{
    moment_ = chosen_ = -1;
    update();
}

bool ActivityChart::offers_moments() const
{
    return series_ && !series_->running && series_->moments && series_->kept_count() > 0;
}

QSize ActivityChart::sizeHint() const
{
    return {400, fontMetrics().height() * 7};
}

QSize ActivityChart::minimumSizeHint() const
{
    return {200, fontMetrics().height() * 7};
}

QRectF ActivityChart::plot_area() const
{
    return scale().plot;
}

std::vector<ActivityChart::Label> ActivityChart::labels() const
{
    return scale().labels;
}

ActivityChart::Scale ActivityChart::scale() const
{
    Scale s;
    const QFontMetrics metrics = fontMetrics();
    const int text_height = metrics.height();
    const int left = metrics.horizontalAdvance(QStringLiteral("000")) + 10;
    const int right = 12;
    // From the top: the activity's title, the plot, the kept marks, the clock's labels.
    const double plot_top = text_height + 2;
    const double plot_height = std::max(1.0, height() - plot_top - 2 - kept_bar - 2 - text_height - 1);
    s.plot = QRectF(left, plot_top, std::max(1, width() - left - right), plot_height);
    s.marks = QRectF(s.plot.left(), s.plot.bottom() + 2, s.plot.width(), kept_bar);
    if (!series_)
        return s;
    const ActivitySeries& series = *series_;
    s.span = series.span();

    const auto add = [&](const QRectF& box, const QString& text, const QColor& colour) {
        s.labels.push_back({box, text});
        s.colours.push_back(colour);
    };
    const auto fits = [&](const QRectF& box) {
        return std::none_of(s.labels.begin(), s.labels.end(), [&](const Label& label) { return meets(label.box, box, 2); });
    };
    const QColor text_colour = palette().color(QPalette::WindowText);

    // The activity's scale: ticks that leave each label its line, the top on one of them.
    double highest = 0;
    for (const ActivitySeries::Point& point : series.points)
        highest = std::max(highest, double(point.activity));
    const double wanted = std::max(10.0, highest * 1.1);
    double step = 0;
    for (const double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0}) {
        step = candidate;
        s.top = std::ceil(wanted / step) * step;
        if (s.plot.height() * step / s.top >= text_height + 2)
            break;
    }
    const auto y_label = [&](double activity) {
        return QRectF(0, s.y_of(activity) - text_height / 2.0, left - 5, text_height);
    };
    // The level from which frames are kept always; the ticks where they leave it room.
    add(y_label(thresh), QString::number(thresh), level_colour);
    for (double activity = 0; activity <= s.top + 1e-9; activity += step)
        if (const QRectF box = y_label(activity); fits(box)) {
            add(box, QString::number(activity), text_colour);
            s.ticks.push_back(activity);
        }

    // The top line: what the height is, and, under the pointer, the frame's time and activity.
    double readout_left = width();
    if (hover_x_ >= 0 && !series.points.empty()) {
        const double seconds = s.seconds_at(hover_x_);
        const auto after = std::lower_bound(series.points.begin(), series.points.end(), seconds,
                                            [](const ActivitySeries::Point& point, double t) { return point.seconds < t; });
        auto nearest = after == series.points.end() ? after - 1 : after;
        if (after != series.points.begin() && after != series.points.end()
            && seconds - (after - 1)->seconds <= after->seconds - seconds)
            nearest = after - 1;
        s.hovered = int(nearest - series.points.begin());
        const QString time = moment_clock(nearest->seconds);
        const QString activity = QString::number(double(nearest->activity), 'f', 1);
        const QString kept = nearest->kept ? tr(", kept") : QString();
        // Over the plot only; shorter where the chart is narrow.
        const int room = width() - int(s.plot.left());
        QString text = tr("%1  activity %2%3").arg(time, activity, kept);
        if (metrics.horizontalAdvance(text) > room)
            text = tr("%1  %2%3").arg(time, activity, kept);
        text = metrics.elidedText(text, Qt::ElideRight, room);
        const int w = metrics.horizontalAdvance(text);
        readout_left = width() - w;
        add(QRectF(readout_left, 0, w, text_height), text, text_colour);
    }
    const int activity_room = int(readout_left - label_gap - s.plot.left());
    const QString title = metrics.elidedText(tr("activity (green mean, 0\u2013255)"), Qt::ElideRight, activity_room);
    if (activity_room > 0 && !title.isEmpty() && title != QStringLiteral("\u2026")) {
        const QRectF box(s.plot.left(), 0, metrics.horizontalAdvance(title), text_height);
        add(box, title, text_colour);
        // Where the movie ended before or after the length it states, the top line says that length.
        if (s.hovered < 0 && series.stated_differs()) {
            const QString stated = tr("stated length %1").arg(movie_clock(series.stated_seconds));
            const int w = metrics.horizontalAdvance(stated);
            if (box.right() + label_gap + w <= width())
                add(QRectF(width() - w, 0, w, text_height), stated, text_colour);
        }
    }

    // The clock below, its title at the right end; the ticks that would meet it are left out.
    const double label_top = std::max(s.marks.bottom() + 2, s.plot.bottom() + text_height / 2.0 + 1);
    // The title leaves at least half the plot to the ticks.
    QString time_title = tr("movie time");
    if (metrics.horizontalAdvance(time_title) > width() - s.plot.center().x())
        time_title.clear();
    const int title_width = metrics.horizontalAdvance(time_title);
    const QRectF time_box(width() - title_width, label_top, title_width, text_height);
    const int room = metrics.horizontalAdvance(movie_clock(s.span)) + label_gap * 2;
    const double tick = tick_step(s.span, std::max(1.0, time_box.left() - s.plot.left()), room);
    for (double t = 0; t <= s.span + 1e-9; t += tick) {
        const QString text = movie_clock(t);
        const int w = metrics.horizontalAdvance(text);
        const QRectF box(std::clamp(s.x_of(t) - w / 2.0, 0.0, double(width() - w)), label_top, w, text_height);
        if (fits(box) && !meets(box, time_box, label_gap))
            add(box, text, text_colour);
    }
    if (!time_title.isEmpty() && fits(time_box))
        add(time_box, time_title, text_colour);
    return s;
}

void ActivityChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Scale s = scale();
    const QRectF& plot = s.plot;
    painter.fillRect(plot, palette().base());

    if (!series_) {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(plot);
        return;
    }
    const ActivitySeries& series = *series_;

    // Faint lines at the activity's ticks.
    QColor grid = palette().color(QPalette::Mid);
    grid.setAlpha(70);
    painter.setPen(QPen(grid, 1));
    for (const double activity : s.ticks) {
        const double y = std::floor(s.y_of(activity)) + 0.5;
        painter.drawLine(QPointF(plot.left() - 3, y), QPointF(plot.right(), y));
    }

    // The kept stretches: a light band over the plot and a mark under it.
    for (const auto& [from, to] : series.kept_stretches()) {
        const double x0 = s.x_of(from), x1 = std::max(s.x_of(to), x0 + 1.5);
        QColor band = kept_colour;
        band.setAlpha(50);
        painter.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), band);
        painter.fillRect(QRectF(x0, s.marks.top(), x1 - x0, s.marks.height()), kept_colour);
    }

    // The activity, the highest of the frames that share a column.
    QPainterPath line;
    int column = -1;
    double highest = 0;
    const auto add_column = [&] {
        if (column < 0)
            return;
        const QPointF at(plot.left() + column + 0.5, s.y_of(highest));
        if (line.elementCount() == 0)
            line.moveTo(at);
        else
            line.lineTo(at);
    };
    for (const ActivitySeries::Point& point : series.points) {
        const int c = std::clamp(int(s.x_of(point.seconds) - plot.left()), 0, int(plot.width()) - 1);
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

    // The level from which frames are kept, on a pixel row of its own so that it stays crisp.
    const double level_y = std::floor(s.y_of(thresh)) + 0.5;
    painter.setPen(QPen(level_colour, 1, Qt::DashLine));
    painter.drawLine(QPointF(plot.left(), level_y), QPointF(plot.right(), level_y));

    // The stated length, where the movie ended after it.
    if (series.stated_differs() && series.stated_seconds < s.span) {
        painter.setPen(QPen(palette().color(QPalette::Dark), 1, Qt::DotLine));
        const double x = std::floor(s.x_of(series.stated_seconds)) + 0.5;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, s.marks.bottom()));
    }

    // Where the run is.
    if (series.running && !series.points.empty()) {
        painter.setPen(QPen(position_colour, 1.5));
        const double x = s.x_of(series.points.back().seconds);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, s.marks.bottom()));
    }

    // The moment shown.
    if (offers_moments() && moment_ >= 0) {
        if (const double seconds = series.kept_seconds(moment_); seconds >= 0) {
            painter.setPen(QPen(moment_colour, 2));
            const double x = std::round(s.x_of(seconds));
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, s.marks.bottom()));
        }
    }

    // The frame under the pointer.
    if (s.hovered >= 0) {
        const ActivitySeries::Point& point = series.points[std::size_t(s.hovered)];
        painter.setPen(Qt::NoPen);
        painter.setBrush(line_colour);
        painter.drawEllipse(QPointF(s.x_of(point.seconds), s.y_of(point.activity)), 3, 3);
    }

    // The frame; while the keys step through the moments, the dark outline of focus
    // that the chooser's button shows, as wide, just outside the plot.
    painter.setBrush(Qt::NoBrush);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(focus_colour, focus_width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(plot.toAlignedRect().adjusted(-1, -1, 0, 0));
        painter.setRenderHint(QPainter::Antialiasing);
    } else {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(plot);
    }

    for (std::size_t i = 0; i < s.labels.size(); ++i) {
        painter.setPen(s.colours[i]);
        painter.drawText(s.labels[i].box, Qt::AlignRight | Qt::AlignVCenter, s.labels[i].text);
    }
}

bool ActivityChart::event(QEvent* event)
{
    // Over the plot the pointer's own readout says more; the explanation shows around it.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (scale().plot.contains(help->pos())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QString text = toolTip();
        if (offers_moments())
            text += "\n" + tr("Click or drag on it to see the trail video at that moment; Left and Right step a frame");
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void ActivityChart::choose(int kept_index, bool always)
{
    if (kept_index < 0 || (!always && kept_index == chosen_))
        return;
    chosen_ = kept_index;
    emit moment_chosen(kept_index);
}

void ActivityChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !offers_moments()) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A click asks again even for the frame last chosen: it may no longer be the one shown.
    choose(series_->nearest_kept(scale().seconds_at(event->localPos().x())), true);
}

void ActivityChart::mouseMoveEvent(QMouseEvent* event)
{
    const Scale s = scale();
    const double x = event->localPos().x();
    const bool over_plot = x >= s.plot.left() && x <= s.plot.right();
    hover_x_ = over_plot && series_ ? x : -1;
    if (offers_moments() && over_plot)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    if ((event->buttons() & Qt::LeftButton) && offers_moments())
        choose(series_->nearest_kept(s.seconds_at(x)), false);
    update();
}

void ActivityChart::leaveEvent(QEvent* event)
{
    hover_x_ = -1;
    update();
    QWidget::leaveEvent(event);
}

void ActivityChart::keyPressEvent(QKeyEvent* event)
{
    if (!offers_moments() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int last = series_->kept_count() - 1;
    int k = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        k = chosen_ >= 0 ? std::max(0, chosen_ - 1) : last;
        break;
    case Qt::Key_Right:
        k = chosen_ >= 0 ? std::min(last, chosen_ + 1) : 0;
        break;
    case Qt::Key_Home:
        k = 0;
        break;
    case Qt::Key_End:
        k = last;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // At an end the frame shown stays; one asked for but not yet shown is asked again.
    choose(k, k != moment_);
}
