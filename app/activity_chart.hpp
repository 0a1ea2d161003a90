#pragma once
// A run's activity over the movie's time, drawn: each composed frame's activity, the
// level from which frames are kept, the stretches that were kept, and, while the run
// goes, where it is. After the run a click or a drag on it chooses a moment of the
// trail video: the kept frame nearest the pointer.

#include <QRectF>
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
    bool moments = true;        // its kept frames can be chosen: its trail video is still its own

    void add(double seconds, double activity, bool kept);
    // The movie's time the chart spans: while the run goes, its stated length (or as
    // far as it has read, if further); after it, as far as it was read.
    double span() const;
    // The stated length, where it is worth a mark: known and not the length read.
    bool stated_differs() const;
    // Where kept frames run one after another, as [from, to] seconds.
    std::vector<std::pair<double, double>> kept_stretches() const;
    int kept_count() const;
    // The seconds of the kept point `kept_index` (0-based among the kept), or -1.
    double kept_seconds(int kept_index) const;
    // The kept point nearest `seconds` (the earlier of two as near), or -1 when none is kept.
    int nearest_kept(double seconds) const;
};


class ActivityChart : public QWidget {
    Q_OBJECT
public:
    explicit ActivityChart(QWidget* parent = nullptr);

    // Draws `series`, which the window keeps and may add to; nullptr draws nothing.
    // Forgets the moment chosen and shown.
    void show_series(const ActivitySeries* series);
    // Draws again what the series holds now.
    void refresh() { update(); }
    const ActivitySeries* series() const { return series_; }

    // Marks the kept frame `kept_index` as the moment shown; clear_moment() takes the mark away.
    void show_moment(int kept_index);
    void clear_moment();
    int moment() const { return moment_; }
    // Whether a click chooses a moment: a finished run that kept frames of a video still its own.
    bool offers_moments() const;

    // Where the plot is, and each text drawn around it, for the widget's size now.
    struct Label {
        QRectF box;
        QString text;
    };
    QRectF plot_area() const;
    std::vector<Label> labels() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A moment was chosen: the kept frame `kept_index`, which is that frame of the
    // trail video (its time into the movie: the series' kept_seconds).
    void moment_chosen(int kept_index);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Scale;
    Scale scale() const;
    void choose(int kept_index, bool always);

    const ActivitySeries* series_ = nullptr;
    int moment_ = -1;   // the kept frame shown, marked on the chart
    int chosen_ = -1;   // the kept frame last asked for, which the keys step from
    double hover_x_ = -1;  // the pointer over the plot, or -1
};
