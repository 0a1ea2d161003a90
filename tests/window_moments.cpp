// The trail at any moment, in the chooser on Qt's offscreen platform after a real
// run: a click or a drag on the activity chart shows that kept frame of the trail
// video, the keys step through them, "Save this still" writes it beside the run's
// own files, and a trail video gone or not its run's own any more is said.

#include "activity_chart.hpp"
#include "status_text.hpp"
#include "batch_list.hpp"
#include "chooser_window.hpp"
#include "moment_still.hpp"
#include "result_panel.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "trail_moments.hpp"
#include "widget_lookup.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// The calls by which a thread waits for another thread's end or for the disk, counted
// by whether the window's thread (the main one) made them. The program's calls come
// here on their way to the C library's, which this test program's own shadow.
struct Waits {
    std::atomic<int> on_window_thread{0}, elsewhere{0};

    void count() { ++(gettid() == getpid() ? on_window_thread : elsewhere); }
};
Waits thread_ends, disk_syncs;

template <typename Function>
Function library_call(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

extern "C" int pthread_join(pthread_t thread, void** result)
{
    static const auto join = library_call<int (*)(pthread_t, void**)>("pthread_join");
    thread_ends.count();
    return join(thread, result);
}

extern "C" int fsync(int file)
{
    static const auto sync = library_call<int (*)(int)>("fsync");
    disk_syncs.count();
    return sync(file);
}

extern "C" int fdatasync(int file)
{
    static const auto sync = library_call<int (*)(int)>("fdatasync");
    disk_syncs.count();
    return sync(file);
}

namespace {

// A QImage as OpenCV's BGR, copied.
cv::Mat bgr_of(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()), bgr.bytesPerLine())
        .clone();
}

// Frame `index` of `video` as the ffmpeg program decodes it, selected by its number.
cv::Mat ffmpeg_frame(const std::string& video, int index, cv::Size size)
{
    const std::string command = "ffmpeg -v error -i '" + video + "' -vf 'select=eq(n\\," + std::to_string(index)
                                + ")' -vsync 0 -frames:v 1 -f rawvideo -pix_fmt bgr24 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    cv::Mat frame(size, CV_8UC3);
    const std::size_t bytes = frame.total() * frame.elemSize();
    const std::size_t read = std::fread(frame.data, 1, bytes, pipe);
    const int status = pclose(pipe);
    return read == bytes && status == 0 ? frame : cv::Mat();
}

void click(QWidget* widget, QPointF at)
{
    const QPointF global = widget->mapToGlobal(at.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The pointer moved to `at` with the left button held.
void drag_to(QWidget* widget, QPointF at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Where on the chart the kept frame `kept_index` is drawn, half way down the plot.
QPointF x_of_kept(const ActivityChart& chart, int kept_index)
{
    const ActivitySeries& series = *chart.series();
    const QRectF plot = chart.plot_area();
    return {plot.left() + plot.width() * series.kept_seconds(kept_index) / series.span(), plot.center().y()};
}

// The kept frame a click at `at` asks for: the one nearest the movie's time there.
int kept_at(const ActivityChart& chart, QPointF at)
{
    const ActivitySeries& series = *chart.series();
    const QRectF plot = chart.plot_area();
    const double share = std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0);
    return series.nearest_kept(share * series.span());
}

// The panel's visible line that begins with `start`, or "": as it reads, without the
// unseen marks where a long path may wrap.
QString line_of(ResultPanel& panel, const QString& start)
{
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (const QString text = label->text().remove(QChar(0x200B)); label->isVisible() && text.startsWith(start))
            return text;
    return {};
}

// The panel's picture, or nullptr where it shows none.
QLabel* picture_label(ResultPanel& panel)
{
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->isVisible() && !label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    return nullptr;
}

// The image the panel's picture shows now, null where none.
QPixmap picture_of(ResultPanel& panel)
{
    const QLabel* label = picture_label(panel);
    return label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
}

// Whether this process holds `path` open, as the system lists its open files.
bool open_here(const std::string& path)
{
    const fs::path file = fs::canonical(path);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) == file)
            return true;
    }
    return false;
}

// A press on the chooser's button, as a mouse gives it.
void press_button(ChooserWindow& window)
{
    QPushButton* button = button_in(window, "select movie file");
    ASSERT_NE(nullptr, button);
    const QPoint centre = button->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
}

std::string size_text(const QSize& size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Whether the panel's picture is `image` whole, as large as the room it has now lets
// it be (never larger than the image itself), scaled as Qt scales it smoothly.
testing::AssertionResult shows_whole(ResultPanel& panel, const QImage& image)
{
    const QLabel* label = picture_label(panel);
    if (!label)
        return testing::AssertionFailure() << "no picture";
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    const QPixmap fitted =
        QPixmap::fromImage(image).scaled(label->size().boundedTo(image.size()), Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
    if (shown.size() != fitted.size())
        return testing::AssertionFailure() << "the picture is " << size_text(shown.size()) << " in a room of "
                                           << size_text(label->size()) << " for an image of "
                                           << size_text(image.size());
    if (!same_image(bgr_of(shown.toImage()), bgr_of(fitted.toImage())))
        return testing::AssertionFailure() << "the picture is another image";
    return testing::AssertionSuccess();
}

// A chooser window after a run, and what the tests look at in it.
struct Chooser {
    ChooserWindow window{"/", [](QWidget*, const QString&, const QString&) { return QStringList(); }};
    ActivityChart* chart = window.findChild<ActivityChart*>();
    ResultPanel* panel = window.findChild<ResultPanel*>();
    std::vector<int> chosen;  // every moment_chosen of the chart, in order

    Chooser()
    {
        QObject::connect(chart, &ActivityChart::moment_chosen, [this](int k) { chosen.push_back(k); });
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    testing::AssertionResult run(const QStringList& movies)
    {
        window.run_movies(movies);
        if (!wait_until([&] { return !window.is_busy(); }))
            return testing::AssertionFailure() << "the runs never ended";
        // The preview took the focus while it showed; a window manager gives it back.
        QApplication::setActiveWindow(&window);
        return testing::AssertionSuccess();
    }

    // Waits for the kept frame `k` to be shown, then tells whether it is `expected`, to the pixel.
    testing::AssertionResult shows(int k, const cv::Mat& expected)
    {
        if (!wait_until([&] { return chart->moment() == k && panel->showing_moment(); }))
            return testing::AssertionFailure() << "frame " << k << " never shown; the chart marks " << chart->moment();
        const cv::Mat shown = bgr_of(panel->shown_moment());
        if (!same_image(shown, expected))
            return testing::AssertionFailure() << "frame " << k << " shown is not the trail video's frame there";
        const QString time = "The trail at " + moment_clock(chart->series()->kept_seconds(k));
        if (line_of(*panel, "The trail at ") != time)
            return testing::AssertionFailure() << "frame " << k << " shown with \""
                                               << line_of(*panel, "The trail at ").toStdString() << "\", not \""
                                               << time.toStdString() << "\"";
        return testing::AssertionSuccess();
    }
};

class MomentsTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_work_dir(std::string("window_moments_") + test->name());
    }

    // A lossless movie of a square moving from frame 17 on: 73 of its 90 frames are kept.
    QString movie(const std::string& name, int frames = 90, int step = 2)
    {
        const std::string path = dir_ + "/" + name;
        write_lossless_movie(path, moving_square_frames(frames, {96, 72}, 17, step));
        return QString::fromStdString(path);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace

TEST_F(MomentsTest, AClickShowsTheTrailVideosFrameThereAndTheKeysStepThroughThem)
{
    Chooser chooser;
    ASSERT_TRUE(chooser.run({movie("walk.avi")}));
    ActivityChart* chart = chooser.chart;
    const std::vector<cv::Mat> trail = read_movie(path("walk_vornel.mov"));
    ASSERT_TRUE(chart->isVisible());
    ASSERT_TRUE(chart->offers_moments());
    ASSERT_EQ(int(trail.size()), chart->series()->kept_count());
    ASSERT_GE(trail.size(), 40u);
    const int last = int(trail.size()) - 1, middle = last / 2;
    // The frames are the ffmpeg program's as well as OpenCV's, numbered as it numbers them.
    for (const int k : {0, middle, last}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(same_image(ffmpeg_frame(path("walk_vornel.mov"), k, trail[0].size()), trail[k]));
    }

    // Clicks: on a kept frame's time, between two, and past either end of the plot.
    const QRectF plot = chart->plot_area();
    const QPointF between = (x_of_kept(*chart, middle + 5) + x_of_kept(*chart, middle + 6)) / 2 + QPointF(1, 0);
    const struct {
        const char* where;
        QPointF at;
    } clicks[] = {
        {"on the middle kept frame", x_of_kept(*chart, middle)},
        {"on a kept frame near the start", x_of_kept(*chart, 3)},
        {"between two, nearer the later", between},
        {"left of the plot", {plot.left() - 20, plot.center().y()}},
        {"right of the plot", {plot.right() + 5, plot.center().y()}},
        {"on the middle again", x_of_kept(*chart, middle)},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.where);
        const int expected = kept_at(*chart, c.at);
        ASSERT_GE(expected, 0);
        chooser.chosen.clear();
        click(chart, c.at);
        EXPECT_EQ(std::vector<int>{expected}, chooser.chosen);
        EXPECT_TRUE(chooser.shows(expected, trail[expected]));
    }
    EXPECT_EQ(middle, kept_at(*chart, x_of_kept(*chart, middle)));
    EXPECT_EQ(middle + 6, kept_at(*chart, between));
    EXPECT_EQ(0, kept_at(*chart, {plot.left() - 20, 0}));
    EXPECT_EQ(last, kept_at(*chart, {plot.right() + 5, 0}));
    // Seen at its own size: the screen has room for it and the bar under it.
    EXPECT_TRUE(wait_until([&] { return picture_of(*chooser.panel).size() == QSize(trail[0].cols, trail[0].rows); }))
        << size_text(picture_of(*chooser.panel).size());
    EXPECT_TRUE(same_image(bgr_of(picture_of(*chooser.panel).toImage()), trail[middle]));
    // The click gave the chart the focus, so the keys step from the frame shown.
    EXPECT_TRUE(chart->hasFocus());

    const struct {
        int key;
        int shown;  // the kept frame shown after it
    } steps[] = {
        {Qt::Key_Right, middle + 1}, {Qt::Key_Right, middle + 2}, {Qt::Key_Left, middle + 1},
        {Qt::Key_Home, 0},           {Qt::Key_Right, 1},          {Qt::Key_Left, 0},
        {Qt::Key_End, last},         {Qt::Key_Left, last - 1},    {Qt::Key_Right, last},
        {Qt::Key_Home, 0},
    };
    for (const auto& [pressed, shown] : steps) {
        SCOPED_TRACE(QKeySequence(pressed).toString().toStdString() + " to " + std::to_string(shown));
        key(chart, pressed);
        EXPECT_TRUE(chooser.shows(shown, trail[shown]));
    }
    // At an end a step further asks for nothing and the frame stays.
    chooser.chosen.clear();
    key(chart, Qt::Key_Left);
    key(chart, Qt::Key_Home);
    EXPECT_EQ(std::vector<int>(), chooser.chosen);
    EXPECT_TRUE(chooser.shows(0, trail[0]));

    // "Last frame" shows the still image again, no moment marked; Right then starts at the first.
    QPushButton* last_frame = button_in(*chooser.panel, "Last frame");
    ASSERT_NE(nullptr, last_frame);
    last_frame->click();
    EXPECT_FALSE(chooser.panel->showing_moment());
    EXPECT_EQ(-1, chart->moment());
    // As large as the room lets it be again, not at a size the moment had.
    const QImage still(QString::fromStdString(path("walk_vornel.jpg")));
    EXPECT_TRUE(wait_until([&] { return shows_whole(*chooser.panel, still); })) << shows_whole(*chooser.panel, still);
    key(chart, Qt::Key_Right);
    EXPECT_TRUE(chooser.shows(0, trail[0]));
}

TEST_F(MomentsTest, SaveThisStillWritesTheFrameShownUnderANewNameEachTimeLeavingTheRunsFilesAlone)
{
    const QString walk = movie("walk.avi");
    Chooser chooser;
    ASSERT_TRUE(chooser.run({walk}));
    ActivityChart* chart = chooser.chart;
    const std::vector<cv::Mat> trail = read_movie(path("walk_vornel.mov"));
    ASSERT_GE(trail.size(), 40u);
    const std::map<std::string, std::string> before = {
        {"walk.avi", read_file(walk.toStdString())},
        {"walk_vornel.mov", read_file(path("walk_vornel.mov"))},
        {"walk_vornel.jpg", read_file(path("walk_vornel.jpg"))},
    };

    // Ctrl+S while the run's own still image is shown saves nothing.
    key(&chooser.window, Qt::Key_S, Qt::ControlModifier, "s");
    QApplication::processEvents();
    EXPECT_EQ((std::set<std::string>{"walk.avi", "walk_vornel.mov", "walk_vornel.jpg"}), files_in(dir_));

    const int k = 30;
    click(chart, x_of_kept(*chart, k));
    ASSERT_TRUE(chooser.shows(k, trail[k]));
    const double seconds = chart->series()->kept_seconds(k);
    const std::string first = moment_still_name(path("walk_vornel.jpg"), seconds);
    const std::string second = moment_still_name(path("walk_vornel.jpg"), seconds, 2);
    ASSERT_TRUE(first.ends_with("s.jpg")) << first;
    EXPECT_EQ(first.substr(0, first.size() - 4) + "-2.jpg", second);

    const struct {
        const char* how;
        std::function<void()> save;
        std::string written;
    } saves[] = {
        {"the button", [&] { button_in(*chooser.panel, "Save this still")->click(); }, first},
        {"Ctrl+S", [&] { key(chart, Qt::Key_S, Qt::ControlModifier, "s"); }, second},
    };
    std::set<std::string> expected_files = {"walk.avi", "walk_vornel.mov", "walk_vornel.jpg"};
    const int width = chooser.window.width();
    for (const auto& s : saves) {
        SCOPED_TRACE(s.how);
        s.save();
        ASSERT_TRUE(wait_until([&] { return line_of(*chooser.panel, "Saved as").size() > 0; }));
        EXPECT_EQ("Saved as " + QString::fromStdString(s.written), line_of(*chooser.panel, "Saved as"));
        // A long name wraps, as the status line's do: the window keeps its width.
        EXPECT_EQ(width, chooser.window.width());
        expected_files.insert(fs::path(s.written).filename().string());
        EXPECT_EQ(expected_files, files_in(dir_));
        const cv::Mat saved = cv::imread(s.written);
        ASSERT_EQ(trail[k].size(), saved.size());
        cv::Mat difference;
        cv::absdiff(saved, trail[k], difference);
        EXPECT_LT(cv::mean(difference)[0], 3.0);
        // Still the frame shown, as it was, whole in the room the line leaves it.
        EXPECT_TRUE(chooser.shows(k, trail[k]));
        const QImage shown = chooser.panel->shown_moment();
        EXPECT_TRUE(wait_until([&] { return shows_whole(*chooser.panel, shown); })) << shows_whole(*chooser.panel, shown);
        // The next save's line is its own, not this one left standing.
        if (s.written == first) {
            key(chart, Qt::Key_Home);
            ASSERT_TRUE(chooser.shows(0, trail[0]));
            EXPECT_EQ("", line_of(*chooser.panel, "Saved as"));
            click(chart, x_of_kept(*chart, k));
            ASSERT_TRUE(chooser.shows(k, trail[k]));
        }
    }
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(bytes == read_file(path(name)));
    }
}

TEST_F(MomentsTest, ATrailVideoGoneOrReplacedAfterItsRunIsSaidNamingItAndTheStillImageStays)
{
    const struct {
        const char* what;
        std::function<void(const std::string& video, const std::string& other)> happens;
        const char* said;
    } cases[] = {
        {"removed", [](const std::string& video, const std::string&) { fs::remove(video); }, "gone"},
        {"written over by another file",
         [](const std::string& video, const std::string& other) { write_file(video, read_file(other)); },
         "replaced or changed"},
        {"replaced by another movie's trail video",
         [](const std::string& video, const std::string& other) {
             fs::copy_file(other, video, fs::copy_options::overwrite_existing);
         },
         "replaced or changed"},
    };
    const QString other = movie("other.avi", 60);
    {
        Chooser earlier;
        ASSERT_TRUE(earlier.run({other}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "walk" + std::to_string(i);
        const std::string video = path(name + "_vornel.mov");
        Chooser chooser;
        ASSERT_TRUE(chooser.run({movie(name + ".avi")}));
        const QImage still(QString::fromStdString(path(name + "_vornel.jpg")));
        ASSERT_TRUE(shows_whole(*chooser.panel, still));
        c.happens(video, i == 1 ? other.toStdString() : path("other_vornel.mov"));

        click(chooser.chart, x_of_kept(*chooser.chart, 10));
        EXPECT_TRUE(wait_until([&] { return !line_of(*chooser.panel, QString::fromStdString(video)).isEmpty(); }));
        const QString line = line_of(*chooser.panel, QString::fromStdString(video));
        EXPECT_TRUE(line.contains(c.said)) << line.toStdString();
        EXPECT_FALSE(line.contains('\n')) << line.toStdString();
        // The run's still image stays, whole, with its actions.
        EXPECT_TRUE(chooser.panel->isVisible());
        EXPECT_FALSE(chooser.panel->showing_moment());
        EXPECT_TRUE(wait_until([&] { return shows_whole(*chooser.panel, still); })) << shows_whole(*chooser.panel, still);
        QPushButton* play = button_in(*chooser.panel, "Play video");
        EXPECT_TRUE(play && play->isVisible());
        EXPECT_FALSE(chooser.window.is_busy());
    }
}

TEST_F(MomentsTest, InABatchOnlyAResultStillItsOwnOffersMomentsAndEachMovieShowsItsOwnFrames)
{
    const QString clip = movie("clip.avi");
    const QString same_name = QString::fromStdString(path("clip.movie"));
    fs::copy_file(clip.toStdString(), same_name.toStdString());
    const QString walk = movie("walk.avi", 70, 3);

    Chooser chooser;
    ASSERT_TRUE(chooser.run({clip, same_name, walk}));
    ActivityChart* chart = chooser.chart;
    BatchList* list = chooser.window.findChild<BatchList*>();
    ASSERT_NE(nullptr, list);
    const std::vector<cv::Mat> clip_trail = read_movie(path("clip_vornel.mov"));
    const std::vector<cv::Mat> walk_trail = read_movie(path("walk_vornel.mov"));
    ASSERT_GT(clip_trail.size(), 30u);
    ASSERT_GT(walk_trail.size(), 30u);
    const int k = 25;
    ASSERT_FALSE(same_image(clip_trail[k], walk_trail[k]));

    // The first movie's results were replaced by the second's: its chart offers no moment.
    list->setCurrentRow(0);
    ASSERT_TRUE(chart->isVisible());
    EXPECT_FALSE(chart->offers_moments());
    chooser.chosen.clear();
    click(chart, x_of_kept(*chart, k));
    key(chart, Qt::Key_Home);
    drag_to(chart, x_of_kept(*chart, k + 3));
    QApplication::processEvents();
    EXPECT_EQ(std::vector<int>(), chooser.chosen);
    EXPECT_FALSE(chooser.panel->isVisible());
    EXPECT_EQ(-1, chart->moment());

    // The second, whose results they are, shows its frames.
    list->setCurrentRow(1);
    ASSERT_TRUE(chart->offers_moments());
    click(chart, x_of_kept(*chart, k));
    EXPECT_TRUE(chooser.shows(k, clip_trail[k]));

    // Another movie shown: its own frames, and nothing the last one's reader still had on the way.
    key(chart, Qt::Key_Right);
    list->setCurrentRow(2);
    QApplication::processEvents();
    EXPECT_FALSE(chooser.panel->showing_moment());
    EXPECT_EQ(-1, chart->moment());
    click(chart, x_of_kept(*chart, k));
    EXPECT_TRUE(chooser.shows(k, walk_trail[k]));
    key(chart, Qt::Key_Right);
    EXPECT_TRUE(chooser.shows(k + 1, walk_trail[k + 1]));

    // And back: the second movie's frames again, not the third's.
    list->setCurrentRow(1);
    EXPECT_FALSE(chooser.panel->showing_moment());
    click(chart, x_of_kept(*chart, k + 1));
    EXPECT_TRUE(chooser.shows(k + 1, clip_trail[k + 1]));
}

TEST_F(MomentsTest, ADragEndsShowingTheFrameUnderThePointerWhereverTheFramesOnTheWayArrive)
{
    Chooser chooser;
    ASSERT_TRUE(chooser.run({movie("walk.avi")}));
    ActivityChart* chart = chooser.chart;
    const std::vector<cv::Mat> trail = read_movie(path("walk_vornel.mov"));
    ASSERT_GE(trail.size(), 40u);
    const int last = int(trail.size()) - 1;

    // A burst of moves across the chart, handled before any frame arrives; then back a little.
    const struct {
        int from, to;
    } drags[] = {{2, last - 4}, {last - 4, 10}, {10, 11}};
    for (const auto& [from, to] : drags) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        const QPointF start = x_of_kept(*chart, from), end = x_of_kept(*chart, to) + QPointF(0.3, 0);
        QMouseEvent press(QEvent::MouseButtonPress, start, chart->mapToGlobal(start.toPoint()), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
        const int moves = int(std::abs(end.x() - start.x())) + 1;
        for (int i = 1; i <= moves; ++i)
            drag_to(chart, start + (end - start) * i / moves);
        QMouseEvent release(QEvent::MouseButtonRelease, end, chart->mapToGlobal(end.toPoint()), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &release);
        ASSERT_EQ(to, kept_at(*chart, end));
        EXPECT_TRUE(chooser.shows(to, trail[to]));
    }

    // Frames asked for on the way arrive while the pointer still moves: each is shown
    // as it comes, and the frame under the pointer when it stops is shown last, even
    // where the pointer came back to a frame that arrived on the way.
    const int a = 20, b = 30, c = 40;
    click(chart, x_of_kept(*chart, a));
    ASSERT_TRUE(chooser.shows(a, trail[a]));
    drag_to(chart, x_of_kept(*chart, b));
    // The events the moments' reader hands the window's thread in turn: b's frame arriving, the pointer moving on to
    // c before it is shown, then back to b before c's frame arrives.
    struct Between : QObject {
        ActivityChart* chart;
        QPointF at_b, at_c;
        int arrivals = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::MetaCall)
                return false;
            if (++arrivals == 1)
                drag_to(chart, at_c);  // b's frame has come; the pointer is at c already
            else if (arrivals == 2)
                drag_to(chart, at_b);  // b shown, c's frame on its way: the pointer is back at b
            return false;
        }
    } between;
    between.chart = chart;
    between.at_b = x_of_kept(*chart, b);
    between.at_c = x_of_kept(*chart, c);
    auto* moments = chooser.window.findChild<TrailMoments*>();
    moments->installEventFilter(&between);
    ASSERT_TRUE(wait_until([&] { return between.arrivals >= 2; }));
    moments->removeEventFilter(&between);
    ASSERT_EQ(b, kept_at(*chart, between.at_b));
    EXPECT_TRUE(chooser.shows(b, trail[b]));
    // Nothing later takes its place.
    chooser.chosen.clear();
    key(chart, Qt::Key_Right);
    EXPECT_TRUE(chooser.shows(b + 1, trail[b + 1]));
}

// Whatever the moments ask of the disk and of the reader's thread, the window's thread
// waits for none of it: the reader is let go, and a still saved and synced, elsewhere.
TEST_F(MomentsTest, TheWindowsThreadNeverWaitsForTheReadersEndNorForTheDisk)
{
    const int self_check = thread_ends.on_window_thread;
    std::thread([] {}).join();
    ASSERT_EQ(self_check + 1, thread_ends.on_window_thread) << "the joins of threads are not seen";

    const QString walk = movie("walk.avi"), other = movie("other.avi", 60);
    Chooser chooser;
    ASSERT_TRUE(chooser.run({walk, other}));
    ActivityChart* chart = chooser.chart;
    BatchList* list = chooser.window.findChild<BatchList*>();
    const std::vector<cv::Mat> walk_trail = read_movie(path("walk_vornel.mov"));
    const std::vector<cv::Mat> other_trail = read_movie(path("other_vornel.mov"));
    const int joins = thread_ends.on_window_thread, syncs = disk_syncs.on_window_thread;
    const int joins_elsewhere = thread_ends.elsewhere, syncs_elsewhere = disk_syncs.elsewhere;

    // A moment, saved; another movie shown; a moment of it, then a new run.
    click(chart, x_of_kept(*chart, 10));
    ASSERT_TRUE(chooser.shows(10, other_trail[10]));
    button_in(*chooser.panel, "Save this still")->click();
    EXPECT_TRUE(wait_until([&] { return !line_of(*chooser.panel, "Saved as").isEmpty(); }));
    list->setCurrentRow(0);
    EXPECT_TRUE(wait_until([&] { return !open_here(path("other_vornel.mov")); }));
    click(chart, x_of_kept(*chart, 12));
    ASSERT_TRUE(chooser.shows(12, walk_trail[12]));
    ASSERT_TRUE(chooser.run({walk}));
    EXPECT_FALSE(open_here(path("walk_vornel.mov")));

    EXPECT_EQ(joins, thread_ends.on_window_thread);
    EXPECT_EQ(syncs, disk_syncs.on_window_thread);
    EXPECT_GE(thread_ends.elsewhere - joins_elsewhere, 2);  // the two readers' threads
    EXPECT_GT(disk_syncs.elsewhere, syncs_elsewhere);       // the still, and its folder
}

// A new choice, even one cancelled, leaves nothing of the last one open: the trail
// video a moment was read from is closed.
TEST_F(MomentsTest, ACancelledDialogClosesTheTrailVideoOfTheMomentShown)
{
    Chooser chooser;
    ASSERT_TRUE(chooser.run({movie("walk.avi")}));
    const std::vector<cv::Mat> trail = read_movie(path("walk_vornel.mov"));
    click(chooser.chart, x_of_kept(*chooser.chart, 10));
    ASSERT_TRUE(chooser.shows(10, trail[10]));
    ASSERT_TRUE(open_here(path("walk_vornel.mov")));

    press_button(chooser.window);
    EXPECT_EQ("Canceled", chooser.window.status_line_text());
    EXPECT_TRUE(wait_until([&] { return !open_here(path("walk_vornel.mov")); }));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
