#pragma once
// A run's activity over the movie's time, drawn: each composed frame's activity, the
// level from which frames are kept, the stretches that were kept, and, while the run
// goes, where it is.

#include <QString>
#include <QWidget>
#include <vector>

// What the chart draws of one run; kept by the window for each movie of a batch.
struct ActivitySeries {
    struct Point {
        float seconds;   // the frame's position in the movie
        float activity;  // its composite's green mean
        bool kept;
    };
    std::vector<Point> points;
    double stated_seconds = 0;  // the movie's stated length; 0 where it states none
    bool running = false;       // the run goes on: the last point is where it is

    void add(double seconds, double activity, bool kept);
    // The movie's time the chart spans: its stated length, or as far as it was read.
    double span() const;
    // Where kept frames run one after another, as [from, to] seconds.
    std::vector<std::pair<double, double>> kept_stretches() const;
};

class ActivityChart : public QWidget {
    Q_OBJECT
public:
    explicit ActivityChart(QWidget* parent = nullptr);

    // Draws `series`, which the window keeps and may add to; nullptr draws nothing.
    void show_series(const ActivitySeries* series);
    // Draws again what the series holds now.
    void refresh() { update(); }
    const ActivitySeries* series() const { return series_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ActivitySeries* series_ = nullptr;
};
