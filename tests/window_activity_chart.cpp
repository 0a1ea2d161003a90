// The run's activity drawn in the chooser, as a person sees it on the screen: the
// built program under Xvfb, started as "Open with" starts it; and the chart alone,
// drawn by Qt in the test on a display of its own, clicked and keyed as a person does.

#include "activity_chart.hpp"
#include "desktop_tools.hpp"
#include "keep_rule.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A black scene where, in the middle third only, a white square moves; before it
// nothing moves, and after it the square is gone.
std::vector<cv::Mat> moving_in_the_middle_third(int count, cv::Size size)
{
    std::vector<cv::Mat> frames;
    const int side = size.height / 3;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
        if (i >= count / 3 && i < 2 * count / 3) {
            const int x = 4 + (i - count / 3) * (size.width - side - 8) / (count / 3);
            cv::rectangle(frame, cv::Rect(x, size.height / 3, side, side), cv::Scalar::all(255), cv::FILLED);
        }
        frames.push_back(frame);
    }
    return frames;
}

// The first and last column of the row of `screen` that holds the most pixels within
// `tolerance` of `colour` (BGR): the extent of a line or bar drawn across; {-1, -1}
// where no pixel is near.
std::pair<int, int> widest_row_of(const cv::Mat& screen, const cv::Scalar& colour, int tolerance)
{
    cv::Mat near;
    const cv::Scalar t = cv::Scalar::all(tolerance);
    cv::inRange(screen, colour - t, colour + t, near);
    int best_row = -1, best_count = 0;
    for (int y = 0; y < near.rows; ++y)
        if (const int count = cv::countNonZero(near.row(y)); count > best_count) {
            best_count = count;
            best_row = y;
        }
    if (best_row < 0)
        return {-1, -1};
    int first = -1, last = -1;
    for (int x = 0; x < near.cols; ++x)
        if (near.at<uchar>(best_row, x)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

// The largest patch of black on `screen`: the still image of a scene that ends black.
cv::Rect largest_black_patch(const cv::Mat& screen)
{
    cv::Mat black;
    cv::inRange(screen, cv::Scalar::all(0), cv::Scalar::all(8), black);
    std::vector<std::vector<cv::Point>> patches;
    cv::findContours(black, patches, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Rect image;
    for (const auto& patch : patches)
        if (const cv::Rect box = cv::boundingRect(patch); box.area() > image.area())
            image = box;
    return image;
}

// What `widget` draws, as OpenCV holds an image (BGR).
cv::Mat drawn(QWidget& widget)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB888);
    const cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()), image.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// The columns of `image` that hold a pixel within `tolerance` of `colour` (BGR), in order.
std::vector<int> columns_of(const cv::Mat& image, const cv::Scalar& colour, int tolerance)
{
    cv::Mat near;
    cv::inRange(image, colour - cv::Scalar::all(tolerance), colour + cv::Scalar::all(tolerance), near);
    std::vector<int> columns;
    for (int x = 0; x < near.cols; ++x)
        if (cv::countNonZero(near.col(x)) > 0)
            columns.push_back(x);
    return columns;
}

const cv::Scalar kept_bgr(74, 157, 46), moment_bgr(173, 68, 142);

// A run of 4 s, a point each tenth of a second: kept from 0.5 to 0.9 s (kept frames
// 0 to 4) and from 2.5 to 2.9 s (5 to 9); the movie stated 29 s.
ActivitySeries finished_run()
{
    ActivitySeries series;
    series.stated_seconds = 29;
    for (int i = 0; i <= 40; ++i) {
        const bool kept = (i >= 5 && i <= 9) || (i >= 25 && i <= 29);
        series.add(i / 10.0, kept ? 12 + i % 3 : 2, kept);
    }
    return series;
}

// The chart alone, in a window of its own, drawn.
struct ShownChart {
    explicit ShownChart(const ActivitySeries* series, int width = 600)
    {
        chart.resize(width, chart.sizeHint().height());
        chart.show_series(series);
        chart.show();
        QApplication::processEvents();
    }
    double x_of(double seconds) const
    {
        const QRectF plot = chart.plot_area();
        return plot.left() + plot.width() * seconds / chart.series()->span();
    }
    void mouse(QEvent::Type type, double seconds, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        const QPointF at(x_of(seconds), chart.plot_area().center().y());
        QMouseEvent event(type, at, chart.mapToGlobal(at.toPoint()), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(&chart, &event);
    }
    void click(double seconds)
    {
        mouse(QEvent::MouseButtonPress, seconds);
        mouse(QEvent::MouseButtonRelease, seconds, Qt::NoButton);
    }
    void key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&chart, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(&chart, &release);
    }

    ActivityChart chart;
};

// What the chart asked for: each moment_chosen, in order, with its time into the movie.
struct Chosen {
    explicit Chosen(ActivityChart& chart)
    {
        QObject::connect(&chart, &ActivityChart::moment_chosen, [this, &chart](int kept_index) {
            moments.push_back({kept_index, chart.series()->kept_seconds(kept_index)});
        });
    }
    std::vector<int> indices() const
    {
        std::vector<int> shown;
        for (const auto& [index, seconds] : moments)
            shown.push_back(index);
        return shown;
    }
    std::vector<std::pair<int, double>> moments;
};

}  // namespace

// After the run the chart stands under the status line: the level of 5 dashed across
// the whole plot, and green marks under it only where frames were kept, over the
// middle third of the movie's time.
TEST(ActivityChartOnXvfb, KeptMarksStandOverTheMiddleThirdOfTheMovieWhereItMoves)
{
    char pattern[] = "/tmp/vornel-chart-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string movie = dir + "/middle.avi";
    write_lossless_movie(movie, moving_in_the_middle_third(180, {160, 120}));

    XvfbDisplay display("1280x1024");
    const WindowManager manager(display.name());
    auto program = std::async(std::launch::async, [&] { return run_program({"--window", movie}, on_display(display.name())); });
    const unsigned long window = wait_for_window(display.name(), "Vornel");
    ASSERT_NE(0u, window);
    for (int i = 0; i < 600 && !fs::exists(dir + "/middle_vornel.jpg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(dir + "/middle_vornel.jpg"));

    // The chooser is drawn again once the run has returned, and laid out for its
    // result: the screen is looked at until the still image shows whole, or a while.
    const cv::Scalar kept_colour(74, 157, 46), level_colour(43, 130, 217);  // BGR
    cv::Mat screen;
    std::pair<int, int> kept{-1, -1}, level{-1, -1};
    cv::Rect image;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const cv::Rect chooser = frame_on_screen(display.name(), window);
        screen = screenshot(display.name(), dir + "/screen.png")(chooser & cv::Rect(0, 0, 1280, 1024));
        kept = widest_row_of(screen, kept_colour, 12);
        level = widest_row_of(screen, level_colour, 40);
        image = largest_black_patch(screen);
        if (kept.first >= 0 && level.first >= 0 && image.size() == cv::Size(160, 120))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cv::imwrite(fresh_work_dir("window_activity_chart") + "/screen.png", screen);
    ASSERT_GE(kept.first, 0) << "no kept marks on the screen";
    ASSERT_GE(level.first, 0) << "no level of 5 on the screen";

    // Positions along the plot, 0 at its left edge and 1 at its right.
    const double width = level.second - level.first;
    ASSERT_GT(width, 200);
    const double from = (kept.first - level.first) / width, to = (kept.second - level.first) / width;
    EXPECT_NEAR(from, 1.0 / 3, 0.06);
    EXPECT_NEAR(to, 2.0 / 3, 0.06);

    // Below the chart, the still image, whole at the movie's size: the last composite
    // is black but for the last place of the square, which has gone.
    EXPECT_EQ(cv::Size(160, 120), image.size());

    ASSERT_TRUE(request_window_close(display.name(), window));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
    fs::remove_all(dir);
}

// After the run the axis spans the movie as it was read: a movie that stated 0:29 and
// ended at 0:04 fills the plot, and the stated length is said above it.
// While the run goes, the stated length spans it.
TEST(ActivityChartAlone, AfterTheRunTheAxisSpansTheMovieAsItWasRead)
{
    ActivitySeries series = finished_run();
    const struct {
        bool running;
        double span;
    } cases[] = {{false, 4.0}, {true, 29.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        series.running = c.running;
        ShownChart shown(&series);
        EXPECT_DOUBLE_EQ(c.span, series.span());
        // The kept marks under the plot, from 0.5 s to 3.0 s (where the frame after the
        // last kept one begins), as shares of the plot's width.
        const std::pair<int, int> kept = widest_row_of(drawn(shown.chart), kept_bgr, 12);
        ASSERT_GE(kept.first, 0);
        const QRectF plot = shown.chart.plot_area();
        EXPECT_NEAR(0.5 / c.span, (kept.first - plot.left()) / plot.width(), 0.01);
        EXPECT_NEAR(3.0 / c.span, (kept.second + 1 - plot.left()) / plot.width(), 0.01);
        const std::vector<ActivityChart::Label> labels = shown.chart.labels();
        const bool says_stated = std::any_of(labels.begin(), labels.end(), [](const auto& label) {
            return label.text.contains("stated") && label.text.contains("0:29");
        });
        EXPECT_EQ(!c.running, says_stated);
    }
}

// Every text the chart draws stands apart from the others and inside the chart, at
// any width, for short and long movies, with and without the pointer over it; under
// the pointer it says the time and activity of the frame there.
TEST(ActivityChartAlone, LabelsNeverOverlapStayInsideAndSayWhatIsUnderThePointer)
{
    ActivitySeries short_run = finished_run();
    ActivitySeries long_run;
    for (int i = 0; i <= 7200; ++i)
        long_run.add(i, 3 + (i % 97) * 2.4, i % 97 > 1);
    long_run.stated_seconds = 9000;
    ActivitySeries running = finished_run();
    running.running = true;

    for (const ActivitySeries* series : {&short_run, &long_run, &running})
        for (const int width : {200, 320, 500, 1200})
            for (const double hover : {-1.0, 0.0, 0.5, 1.0}) {
                SCOPED_TRACE(testing::Message() << "span " << series->span() << ", width " << width << ", hover " << hover);
                ShownChart shown(series, width);
                if (hover >= 0)
                    shown.mouse(QEvent::MouseMove, hover * series->span(), Qt::NoButton);
                const std::vector<ActivityChart::Label> labels = shown.chart.labels();
                const auto said = [&](const QString& text) {
                    return std::any_of(labels.begin(), labels.end(), [&](const auto& label) { return label.text == text; });
                };
                EXPECT_TRUE(said(QString::number(thresh)));  // the level's own label
                EXPECT_TRUE(said("0:00"));
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    SCOPED_TRACE(labels[i].text.toStdString());
                    EXPECT_TRUE(QRectF(shown.chart.rect()).contains(labels[i].box));
                    for (std::size_t j = i + 1; j < labels.size(); ++j)
                        EXPECT_FALSE(labels[i].box.intersects(labels[j].box)) << labels[j].text.toStdString();
                }
                if (width >= 500) {
                    // Room enough for both axes' titles and a few of the activity's ticks.
                    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const auto& label) {
                        return label.text.startsWith("activity (green mean");
                    }));
                    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const auto& label) {
                        return label.text.startsWith("movie time");
                    }));
                    const auto ticks = std::count_if(labels.begin(), labels.end(), [](const auto& label) {
                        bool number = false;
                        label.text.toDouble(&number);
                        return number;
                    });
                    EXPECT_GE(ticks, 3);
                }
            }

    ShownChart shown(&short_run);
    const struct {
        double seconds;
        const char* said;
    } cases[] = {{0.0, "0:00.0  activity 2.0"}, {0.62, "0:00.6  activity 12.0, kept"}, {2.81, "0:02.8  activity 13.0, kept"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        shown.mouse(QEvent::MouseMove, c.seconds, Qt::NoButton);
        const std::vector<ActivityChart::Label> labels = shown.chart.labels();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const auto& label) { return label.text == c.said; }));
    }
}

// After the run a click chooses the kept frame nearest the pointer's time, counted
// among the kept: over a rejected stretch, the nearer of the kept frames around it.
// A drag chooses each it passes.
TEST(ActivityChartAlone, AClickOrADragChoosesTheNearestKeptFrame)
{
    ActivitySeries series = finished_run();
    ShownChart shown(&series);
    Chosen chosen(shown.chart);
    const struct {
        double seconds;
        int kept_index;
        double kept_seconds;
    } cases[] = {
        {0.0, 0, 0.5},   // before the first kept frame
        {0.7, 2, 0.7},   // on one
        {1.2, 4, 0.9},   // over the rejected stretch, nearer its start
        {2.2, 5, 2.5},   // nearer its end
        {2.9, 9, 2.9},   // the last kept frame
        {4.0, 9, 2.9},   // the movie's end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        chosen.moments.clear();
        shown.click(c.seconds);
        ASSERT_EQ(1u, chosen.moments.size());
        EXPECT_EQ(c.kept_index, chosen.moments[0].first);
        EXPECT_NEAR(c.kept_seconds, chosen.moments[0].second, 1e-6);
    }
    // The click gave the chart the keyboard.
    EXPECT_EQ(&shown.chart, shown.chart.window()->focusWidget());

    // A drag asks for each kept frame it passes, once.
    chosen.moments.clear();
    shown.mouse(QEvent::MouseButtonPress, 0);
    for (double t = 0; t <= 4.0; t += 0.02)
        shown.mouse(QEvent::MouseMove, t);
    shown.mouse(QEvent::MouseButtonRelease, 4.0, Qt::NoButton);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), chosen.indices());
}

// Left and Right step a kept frame, Home and End go to the first and last; at the
// ends they stay. The window marks each moment it shows, as the chooser does.
TEST(ActivityChartAlone, KeysStepThroughTheKeptFramesAndStopAtTheEnds)
{
    ActivitySeries series = finished_run();
    ShownChart shown(&series);
    Chosen chosen(shown.chart);
    QObject::connect(&shown.chart, &ActivityChart::moment_chosen, &shown.chart, &ActivityChart::show_moment);
    shown.click(0.7);
    for (const int key : {Qt::Key_Home, Qt::Key_Left, Qt::Key_Right, Qt::Key_End, Qt::Key_Right, Qt::Key_Left})
        shown.key(key);
    EXPECT_EQ((std::vector<int>{2, 0, 1, 9, 8}), chosen.indices());
    EXPECT_NEAR(2.8, chosen.moments.back().second, 1e-6);
    EXPECT_EQ(8, shown.chart.moment());

    // After the still image came back, the keys start again from the ends.
    shown.chart.clear_moment();
    chosen.moments.clear();
    shown.key(Qt::Key_Left);
    shown.chart.clear_moment();
    shown.key(Qt::Key_Right);
    EXPECT_EQ((std::vector<int>{9, 0}), chosen.indices());
}

// No moment while the run goes, where nothing was kept, or where the trail video is
// no longer the run's own; and no mark of one.
TEST(ActivityChartAlone, NoMomentWhileRunningWithoutKeptFramesOrWhereTheVideoWasReplaced)
{
    ActivitySeries running = finished_run();
    running.running = true;
    ActivitySeries replaced = finished_run();
    replaced.moments = false;
    ActivitySeries nothing_kept;
    for (int i = 0; i <= 40; ++i)
        nothing_kept.add(i / 10.0, 1, false);
    for (const ActivitySeries* series : {&running, &replaced, &nothing_kept}) {
        ShownChart shown(series);
        Chosen chosen(shown.chart);
        EXPECT_FALSE(shown.chart.offers_moments());
        shown.click(0.7);
        shown.mouse(QEvent::MouseButtonPress, 0);
        shown.mouse(QEvent::MouseMove, 3.0);
        for (const int key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_End, Qt::Key_Left})
            shown.key(key);
        EXPECT_TRUE(chosen.moments.empty());
        shown.chart.show_moment(2);
        EXPECT_TRUE(columns_of(drawn(shown.chart), moment_bgr, 10).empty());
    }
}

// The moment shown is a line of its own colour across the plot at its time; gone
// once cleared, and with another series.
TEST(ActivityChartAlone, TheMomentShownIsALineAtItsTime)
{
    ActivitySeries series = finished_run();
    ShownChart shown(&series);
    EXPECT_TRUE(columns_of(drawn(shown.chart), moment_bgr, 10).empty());
    for (const auto& [kept_index, seconds] : {std::pair{0, 0.5}, std::pair{7, 2.7}, std::pair{9, 2.9}}) {
        SCOPED_TRACE(kept_index);
        shown.chart.show_moment(kept_index);
        const cv::Mat image = drawn(shown.chart);
        const std::vector<int> columns = columns_of(image, moment_bgr, 10);
        ASSERT_FALSE(columns.empty());
        EXPECT_LE(columns.back() - columns.front(), 2);
        EXPECT_NEAR(shown.x_of(seconds), (columns.front() + columns.back() + 1) / 2.0, 1.5);
        // Across the plot's height.
        cv::Mat near;
        cv::inRange(image.col(columns.front()), moment_bgr - cv::Scalar::all(10), moment_bgr + cv::Scalar::all(10), near);
        EXPECT_GE(cv::countNonZero(near), shown.chart.plot_area().height() * 0.9);
    }
    shown.chart.clear_moment();
    EXPECT_TRUE(columns_of(drawn(shown.chart), moment_bgr, 10).empty());
    shown.chart.show_moment(3);
    shown.chart.show_series(&series);
    EXPECT_TRUE(columns_of(drawn(shown.chart), moment_bgr, 10).empty());
}

// The widgets alone are drawn by Qt in the test, on a display of its own; the run
// above starts a display for the program.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    XvfbDisplay display("1280x1024");
    QtOnDisplay qt(display.name());
    return RUN_ALL_TESTS();
}
