// The chooser window on Qt's offscreen platform, with a dialog the tests answer
// and the real trail run on movies they make.

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "chooser_window.hpp"
#include "result_panel.hpp"
#include "run_thread.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The movie kinds first, with no description; the photos of a time-lapse second; every file last.
constexpr const char* filter_of_the_dialog =
    " (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4);;"
    "Photos of a time-lapse, all of a folder's (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.tif *.TIF *.tiff *.TIFF);;"
    "All files (*)";

// Answers the dialog from a script: each answer is a path, or "" for Cancel, and
// may come with something to do once the answer is given: it is done as soon as the
// window handles its events again, while the run the answer started is under way
// (its end comes back to the window after it), at most a kept frame or two into it.
struct ScriptedDialog {
    struct Answer {
        // One path, or "" for Cancel.
        Answer(QString answer_path, std::function<void()> afterwards = {})
            : paths(answer_path.isEmpty() ? QStringList() : QStringList{answer_path}), then(std::move(afterwards))
        {
        }
        // Several movies selected at once.
        Answer(QStringList answer_paths, std::function<void()> afterwards = {})
            : paths(std::move(answer_paths)), then(std::move(afterwards))
        {
        }
        QStringList paths;
        std::function<void()> then;
    };
    std::deque<Answer> answers;
    int calls = 0;
    QString directory, filter;

    FileDialog function()
    {
        return [this](QWidget* window, const QString& shown_directory, const QString& shown_filter) {
            ++calls;
            directory = shown_directory;
            filter = shown_filter;
            if (answers.empty())
                return QStringList();
            Answer answer = answers.front();
            answers.pop_front();
            if (answer.then)
                QTimer::singleShot(0, window, answer.then);
            return answer.paths;
        };
    }
};

// Stands in for the desktop's opener while it lives: an xdg-open first on PATH that
// notes each path it is asked to open, a line each.
class FakeOpener {
public:
    explicit FakeOpener(const std::string& dir) : log_(dir + "/opened"), path_(qgetenv("PATH"))
    {
        fs::create_directories(dir + "/bin");
        const std::string opener = dir + "/bin/xdg-open";
        write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
        fs::permissions(opener, fs::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(dir + "/bin:") + path_);
    }
    ~FakeOpener() { qputenv("PATH", path_); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    std::string opened() const { return read_file(log_); }
    void forget() const { fs::remove(log_); }

private:
    std::string log_;
    QByteArray path_;
};

QPushButton* button_of(ChooserWindow& window)
{
    return window.findChild<QPushButton*>();
}

void press(QWidget* widget, Qt::MouseButton button = Qt::LeftButton)
{
    const QPoint centre = widget->rect().center();
    QMouseEvent event(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The labels and the button, and what a run adds below them, as shown from the top
// of the window down.
std::vector<QWidget*> widgets_top_down(ChooserWindow& window)
{
    std::vector<QWidget*> widgets;
    for (QWidget* widget : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!widget->isHidden())
            widgets.push_back(widget);
    std::sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return widgets;
}

// The status line: the first label below the button.
QLabel* status_line_of(ChooserWindow& window)
{
    const int below = button_of(window)->geometry().bottom();
    for (QWidget* widget : widgets_top_down(window))
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->y() > below)
            return label;
    ADD_FAILURE() << "no label below the button";
    return nullptr;
}

// What a label shows, without the zero-width spaces that let long words wrap.
QString shown_text(const QLabel* label)
{
    return label->text().remove(QChar(0x200B));
}

// The actions of a drag: the one it proposed, and those the window chose as the drag
// entered and as it was let go.
struct DropActions {
    Qt::DropAction proposed = Qt::IgnoreAction, on_enter = Qt::IgnoreAction, on_drop = Qt::IgnoreAction;
};

// A drag of `urls` onto `window`, offering `offered` with `held` down, let go there;
// tells whether the window took it, and `actions` with what.
bool drop(ChooserWindow& window, const QList<QUrl>& urls, Qt::DropActions offered = Qt::CopyAction,
          Qt::KeyboardModifiers held = Qt::NoModifier, DropActions* actions = nullptr)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, offered, &mime, Qt::LeftButton, held);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(centre, offered, &mime, Qt::LeftButton, held);
    QApplication::sendEvent(&window, &drop);
    if (actions)
        *actions = {drop.proposedAction(), enter.dropAction(), drop.dropAction()};
    return enter.isAccepted() && drop.isAccepted();
}

// Lets the window handle its events until its dialog or runs are over: a run goes on
// on a thread of its own after the press or the call that started it.
bool runs_over(ChooserWindow& window)
{
    return wait_until([&] { return !window.is_busy(); });
}

// Does `action` once, when the preview first shows: that is when the window takes the
// run's first kept frame, so the run is under way, its outputs' temporaries open, and
// it can get no further than a kept frame or two before the window takes the next.
class OnFirstPreview : public QObject {
public:
    explicit OnFirstPreview(std::function<void()> action) : action_(std::move(action))
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowTitle() == "append")
                window->installEventFilter(this);
    }
    bool done() const { return !action_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && action_)
            std::exchange(action_, {})();
        return false;
    }

private:
    std::function<void()> action_;
};

class ChooserTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_work_dir(std::string("window_") + test->test_suite_name() + "_" + test->name());
    }

    // A lossless movie of a moving square, `frames` long, in the test's folder.
    QString movie(const std::string& name, int frames = 30)
    {
        return movie_of(name, moving_square_frames(frames));
    }

    QString movie_of(const std::string& name, const std::vector<cv::Mat>& frames)
    {
        const std::string path = dir_ + "/" + name;
        write_lossless_movie(path, frames);
        return QString::fromStdString(path);
    }

    QString in_dir(const std::string& name) const { return QString::fromStdString(dir_ + "/" + name); }

    std::string dir_;
};

}  // namespace

TEST(ChooserLayout, WidgetsStackFromTheTopCentredAtTheirNaturalSizes)
{
    ChooserWindow window("/");
    window.show();
    EXPECT_EQ(QSize(500, 350), window.size());
    EXPECT_EQ("-", window.status_line_text());

    struct Expected {
        const char* text;  // nullptr: the byline, whose text is free
        int points;
        int space_above;
    };
    const Expected expected[] = {{"Vornel", 24, 40}, {nullptr, 18, 40}, {"select movie file", 20, 40}, {"-", 12, 40}};

    for (const QSize size : {QSize(500, 350), QSize(820, 600)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QApplication::processEvents();
        const std::vector<QWidget*> widgets = widgets_top_down(window);
        ASSERT_EQ(std::size(expected), widgets.size());
        int bottom_of_previous = 0;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            SCOPED_TRACE(i);
            QWidget* widget = widgets[i];
            const QString text = widget->property("text").toString();
            if (expected[i].text) {
                EXPECT_EQ(expected[i].text, text);
            } else {
                EXPECT_TRUE(!text.isEmpty() && !text.contains('\n')) << text.toStdString();
            }
            EXPECT_EQ(expected[i].points, widget->font().pointSize());
            EXPECT_EQ(bottom_of_previous + expected[i].space_above, widget->y());
            EXPECT_NEAR(size.width() / 2.0, widget->geometry().center().x() + 0.5, 1.0);
            if (i != 2) {  // the button's size is set, below
                EXPECT_EQ(widget->sizeHint(), widget->size());
            }
            bottom_of_previous = widget->geometry().bottom() + 1;
        }
    }
}

TEST(ChooserLayout, ButtonIsTwentyFourCharactersWideOneLineHighAndGreyLighterWhileHeld)
{
    ChooserWindow window("/");
    window.show();
    QPushButton* button = button_of(window);
    const QFontMetrics metrics(button->font());
    EXPECT_EQ(QSize(24 * metrics.horizontalAdvance('0'), metrics.height()), button->size());

    EXPECT_EQ(QColor("#999999"), button->grab().toImage().pixelColor(2, 2));
    button->setDown(true);
    EXPECT_EQ(QColor("#aaaaaa"), button->grab().toImage().pixelColor(2, 2));
}

TEST(ChooserLayout, ButtonShowsKeyboardFocus)
{
    ChooserWindow window("/");
    show_active(window);
    QPushButton* button = button_of(window);
    const auto edge = [&] { return button->grab().toImage().pixelColor(0, 0); };
    const auto inside = [&] { return button->grab().toImage().pixelColor(4, 4); };

    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(QColor("#1d4f91"), edge());  // an outline while it has the focus
    EXPECT_EQ(QColor("#999999"), inside());
    button->clearFocus();
    EXPECT_EQ(QColor("#999999"), edge());
    // The hover is seen with a real pointer, on a real display: window_open_with.
}

TEST(ChooserDialog, AnyMouseButtonOpensTheDialogWithTheMovieFilterAndDirectory)
{
    for (const Qt::MouseButton mouse_button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(mouse_button);
        ScriptedDialog dialog;
        ChooserWindow window("/somewhere/vornel", dialog.function());
        press(button_of(window), mouse_button);
        EXPECT_EQ(1, dialog.calls);
        EXPECT_EQ("/somewhere/vornel", dialog.directory);
        EXPECT_EQ(filter_of_the_dialog, dialog.filter);
        EXPECT_EQ("Canceled", window.status_line_text());
    }
}

TEST(ChooserDialog, InitialDirectoryIsTheProgramsOwnDirectoryMadeAbsolute)
{
    const fs::path cwd = fs::current_path();
    const struct {
        std::string program;
        fs::path directory;
    } cases[] = {
        {"vornel", cwd},
        {"", cwd},
        {"./vornel", cwd},
        {"bin/vornel", cwd / "bin"},
        {"../vornel", cwd.parent_path()},
        {"/opt/vornel/bin/vornel", "/opt/vornel/bin"},
        {"/vornel", "/"},
        {"-style", cwd},
    };
    for (const auto& [program, directory] : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(QString::fromStdString(directory.string()), program_directory(program));
    }
}

TEST_F(ChooserTest, EachOutcomeReplacesTheLastOneInTheStatusLine)
{
    ScriptedDialog dialog;
    dialog.answers = {{""}, {movie("first.avi")}, {movie("second.avi")}, {""}};
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    QPushButton* button = button_of(window);

    press(button);
    EXPECT_EQ("Canceled", window.status_line_text());
    press(button);
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + in_dir("first_vornel.mov"), window.status_line_text());
    press(button);
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + in_dir("second_vornel.mov"), window.status_line_text());
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_movie(dir_ + "/" + name + "_vornel.mov").empty());
        EXPECT_FALSE(cv::imread(dir_ + "/" + name + "_vornel.jpg").empty());
    }
    press(button);
    EXPECT_EQ("Canceled", window.status_line_text());
    EXPECT_EQ(4, dialog.calls);
}

TEST_F(ChooserTest, FailedRunShowsTheFileAndTheWindowStaysUsable)
{
    std::ofstream(dir_ + "/notes.mp4") << "not a movie\n";
    const QString short_movie = movie("short.avi", 5);
    const QString blocked = movie("blocked.avi");
    fs::create_directory(dir_ + "/blocked_vornel.mov");  // the video cannot be written there
    const QString good = movie("good.avi");

    const struct {
        QString path;
        const char* name;
        const char* out;  // what the run prints
    } cases[] = {
        {in_dir("missing.mp4"), "missing.mp4", "ERROR\n\n"},
        {in_dir("notes.mp4"), "notes.mp4", "ERROR\n\n"},
        {short_movie, "short.avi", ""},
        {blocked, "blocked.avi", ""},
    };
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        dialog.answers = {{failure.path}, {good}};
        testing::internal::CaptureStdout();
        press(button_of(window));
        const bool over = runs_over(window);
        EXPECT_EQ(failure.out, testing::internal::GetCapturedStdout());
        ASSERT_TRUE(over);
        EXPECT_TRUE(window.status_line_text().startsWith(QString("Failed: ") + failure.name + "\n"))
            << window.status_line_text().toStdString();
        EXPECT_TRUE(window.isVisible());

        fs::remove(dir_ + "/good_vornel.mov");
        press(button_of(window));
        ASSERT_TRUE(runs_over(window));
        EXPECT_EQ("Generated\n" + in_dir("good_vornel.mov"), window.status_line_text());
        EXPECT_TRUE(fs::exists(dir_ + "/good_vornel.mov"));
    }
}

TEST_F(ChooserTest, DuringARunTheButtonStopsItKeepingWhatItMadeThenChoosesAgain)
{
    // Far longer than the moment the stop takes to land.
    constexpr int frames = 300;
    write_moving_square_movie(dir_ + "/walk.avi", frames);
    const QString walk = in_dir("walk.avi");
    const struct {
        const char* name;
        std::function<void(ChooserWindow&)> stop;
    } ways[] = {
        {"left press", [](ChooserWindow& w) { press(button_of(w)); }},
        {"right press", [](ChooserWindow& w) { press(button_of(w), Qt::RightButton); }},
        {"Space on the button", [](ChooserWindow& w) { key(button_of(w), Qt::Key_Space); }},
        {"Return on the button", [](ChooserWindow& w) { key(button_of(w), Qt::Key_Return); }},
        {"Esc in the window", [](ChooserWindow& w) { key(status_line_of(w), Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        fs::remove(dir_ + "/walk_vornel.mov");
        ScriptedDialog dialog;
        ChooserWindow window(QString::fromStdString(dir_), dialog.function());
        show_active(window);
        QPushButton* button = button_of(window);
        QString text_during_run;
        dialog.answers = {{walk, [&] {
                               text_during_run = button->text();
                               way.stop(window);
                           }}};

        press(button);
        ASSERT_TRUE(runs_over(window));
        EXPECT_EQ("Stop", text_during_run);
        EXPECT_EQ("select movie file", button->text());
        EXPECT_EQ(1, dialog.calls);
        EXPECT_EQ("Generated\n" + in_dir("walk_vornel.mov") + "\nStopped early at 0:00", window.status_line_text());
        // Ended as Esc in the preview ends it: after the frame in hand, both files whole.
        const std::size_t kept = read_movie(dir_ + "/walk_vornel.mov").size();
        EXPECT_GE(kept, 1u);
        EXPECT_LT(kept, std::size_t(frames - 17));
        EXPECT_EQ(cv::Size(64, 48), cv::imread(dir_ + "/walk_vornel.jpg").size());
        // Esc with no run under way does nothing.
        key(status_line_of(window), Qt::Key_Escape);
        EXPECT_TRUE(window.status_line_text().startsWith("Generated"));
        EXPECT_TRUE(window.isVisible());
    }
}

// The bytes of a file, to tell that it was left as it was.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files whose names begin with a dot in `dir`: the temporaries of a run under way.
std::vector<std::string> hidden_files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(ChooserTest, ClosingOrCtrlQDuringARunAbandonsItLeavingEarlierOutputsAsTheyWere)
{
    const QString walk = movie("walk.avi", 120);
    const std::string video = dir_ + "/walk_vornel.mov", still = dir_ + "/walk_vornel.jpg";
    {
        // An earlier complete result of the same movie.
        ScriptedDialog dialog;
        dialog.answers = {{walk}};
        ChooserWindow window(QString::fromStdString(dir_), dialog.function());
        window.show();
        press(button_of(window));
        ASSERT_TRUE(runs_over(window));
        ASSERT_TRUE(window.status_line_text().startsWith("Generated"));
    }
    const std::string earlier_video = file_bytes(video), earlier_still = file_bytes(still);
    ASSERT_GT(read_movie(video).size(), 1u);

    const struct {
        const char* name;
        std::function<void(ChooserWindow&)> close;
    } ways[] = {
        {"the close button", [](ChooserWindow& w) { w.close(); }},
        {"Ctrl+Q", [](ChooserWindow& w) { key(button_of(w), Qt::Key_Q, Qt::ControlModifier); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ScriptedDialog dialog;
        ChooserWindow window(QString::fromStdString(dir_), dialog.function());
        show_active(window);
        int closed = 0;
        bool temporaries_gone_when_closed = false;
        QObject::connect(&window, &ChooserWindow::closed, [&] {
            ++closed;
            temporaries_gone_when_closed = hidden_files(dir_).empty();
        });
        bool temporaries_during_run = false;
        const OnFirstPreview during_run([&] {
            temporaries_during_run = !hidden_files(dir_).empty();
            way.close(window);
        });
        dialog.answers = {{walk}};

        press(button_of(window));
        EXPECT_TRUE(wait_until([&] { return closed > 0; }));
        EXPECT_TRUE(during_run.done());
        EXPECT_TRUE(temporaries_during_run);
        QApplication::processEvents();
        EXPECT_EQ(1, closed);
        EXPECT_TRUE(temporaries_gone_when_closed);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(0, window.exit_status());
        EXPECT_TRUE(earlier_video == file_bytes(video));
        EXPECT_TRUE(earlier_still == file_bytes(still));
        EXPECT_EQ(std::vector<std::string>(), hidden_files(dir_));
    }
}

TEST_F(ChooserTest, StatusLineFollowsTheRunThenSaysGeneratedInPlainText)
{
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    QPushButton* button = button_of(window);
    QString during_run;
    QColor button_during_run;
    Qt::CursorShape cursor_during_run = Qt::ArrowCursor;
    dialog.answers = {{movie("walk.avi"), [&] {
                           during_run = window.status_line_text();
                           button_during_run = button->grab().toImage().pixelColor(2, 2);
                           cursor_during_run = window.cursor().shape();
                       }}};

    press(button);
    ASSERT_TRUE(runs_over(window));
    EXPECT_TRUE(during_run.startsWith("Processing walk.avi\n")) << during_run.toStdString();
    EXPECT_EQ(QColor("#aaaaaa"), button_during_run);
    EXPECT_EQ(Qt::BusyCursor, cursor_during_run);

    const QString video = in_dir("walk_vornel.mov");
    EXPECT_EQ("Generated\n" + video, window.status_line_text());
    EXPECT_EQ(QColor("#999999"), button->grab().toImage().pixelColor(2, 2));
    EXPECT_EQ(Qt::ArrowCursor, window.cursor().shape());

    // The text can be selected; no part of it is a link any more.
    QLabel* status = status_line_of(window);
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(Qt::PlainText, status->textFormat());
}

// The still image below the status line, and the actions under it.
struct ResultView {
    QLabel* image = nullptr;
    std::map<QString, QPushButton*> actions;  // by text, without the shortcut's &
};

ResultView result_of(ChooserWindow& window)
{
    ResultView view;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && !label->pixmap(Qt::ReturnByValue).isNull())
            view.image = label;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button != button_of(window) && button->isVisible())
            view.actions[button->text().remove('&')] = button;
    return view;
}

TEST_F(ChooserTest, AfterARunTheStillImageShowsWithActionsThatOpenTheVideoTheImageAndTheFolder)
{
    // A movie taller than the window's room, so that the window grows to show its image.
    const QString walk = movie_of("walk.avi", moving_square_frames(30, {320, 240}));
    ScriptedDialog dialog;
    dialog.answers = {{walk}};
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    EXPECT_EQ(nullptr, result_of(window).image);
    EXPECT_TRUE(result_of(window).actions.empty());

    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    QApplication::processEvents();
    const ResultView view = result_of(window);
    ASSERT_NE(nullptr, view.image);
    // Below the status line, inside the window, scaled with its aspect kept.
    EXPECT_GT(view.image->mapTo(&window, QPoint(0, 0)).y(), status_line_of(window)->geometry().bottom());
    const QSize shown = view.image->pixmap(Qt::ReturnByValue).size();
    // This screen is 600 pixels high, and the activity chart stands above the image:
    // the window grows to the screen's bottom and the image takes the room left.
    // (On a 1024-pixel screen the image shows whole: window_activity_chart.)
    EXPECT_GE(window.frameGeometry().height(), window.screen()->availableGeometry().height() - 8);
    EXPECT_GE(shown.height(), 40);
    EXPECT_LE(shown.height(), 240);
    EXPECT_NEAR(320.0 / 240.0, double(shown.width()) / shown.height(), 0.02);
    EXPECT_GT(window.height(), 350);
    EXPECT_EQ(500, window.width());
    // What it shows is the still image the run wrote.
    const cv::Mat still = cv::imread(dir_ + "/walk_vornel.jpg");
    const QImage drawn = view.image->pixmap(Qt::ReturnByValue).toImage().scaled(still.cols, still.rows).convertToFormat(QImage::Format_RGB888);
    const cv::Mat drawn_rgb(drawn.height(), drawn.width(), CV_8UC3, const_cast<uchar*>(drawn.bits()), drawn.bytesPerLine());
    cv::Mat drawn_bgr;
    cv::cvtColor(drawn_rgb, drawn_bgr, cv::COLOR_RGB2BGR);
    EXPECT_LT(cv::norm(drawn_bgr, still, cv::NORM_L1) / still.total(), 20.0);

    // Each action opens what it says; Tab reaches each one from the button, and Space presses it.
    const struct {
        const char* action;
        QString opened;
    } cases[] = {
        {"Play video", in_dir("walk_vornel.mov")},
        {"Open image", in_dir("walk_vornel.jpg")},
        {"Show in folder", QString::fromStdString(dir_)},
    };
    // Save as MP4 opens nothing: window_save_mp4 tests it.
    ASSERT_EQ(std::size(cases) + 1, view.actions.size());
    EXPECT_EQ(1u, view.actions.count("Save as MP4"));
    const FakeOpener opener(dir_);
    show_active(window);  // the preview had the focus last
    button_of(window)->setFocus();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_EQ(1u, view.actions.count(c.action));
        QPushButton* action = view.actions.at(c.action);
        ASSERT_NE(nullptr, QApplication::focusWidget());
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(action, QApplication::focusWidget());
        opener.forget();
        key(action, Qt::Key_Space);
        EXPECT_TRUE(wait_until([&] { return !opener.opened().empty(); }));
        EXPECT_EQ(c.opened.toStdString() + "\n", opener.opened());
    }

    // A new choice starts afresh: the result goes until the next one is made.
    testing::internal::CaptureStdout();
    dialog.answers = {{in_dir("missing.mp4")}};
    press(button_of(window));
    EXPECT_EQ(nullptr, result_of(window).image);
    EXPECT_TRUE(runs_over(window));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, result_of(window).image);
}

TEST_F(ChooserTest, RunWithoutAnyKeptFrameSaysSo)
{
    ScriptedDialog dialog;
    // A still scene: the square never moves.
    dialog.answers = {{movie_of("still.avi", moving_square_frames(40, {64, 48}, 1000))}};
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + in_dir("still_vornel.mov") + "\nNo frame was kept: the activity never reached 5",
              window.status_line_text());
    // Its still image and folder can be opened; a video without a frame is not offered.
    const ResultView view = result_of(window);
    EXPECT_NE(nullptr, view.image);
    EXPECT_EQ(0u, view.actions.count("Play video"));
    EXPECT_EQ(1u, view.actions.count("Open image"));
    EXPECT_EQ(1u, view.actions.count("Show in folder"));
}

TEST_F(ChooserTest, LongPathsFailuresAndWarningsAreShownWholeWrappedNeverWideningTheWindow)
{
    // Folders long enough that the video's path has more than 300 characters.
    const std::string folder = dir_ + "/" + std::string(200, 'f') + "/" + std::string(60, 'g');
    fs::create_directories(folder);
    const std::string name = std::string(40, 'm') + ".avi";
    write_lossless_movie(folder + "/" + name, moving_square_frames(30));
    const QString video = QString::fromStdString(folder + "/" + std::string(40, 'm') + "_vornel.mov");
    ASSERT_GE(video.size(), 300);
    const QString missing = QString::fromStdString(folder + "/" + std::string(200, 'x') + ".mp4");

    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    QApplication::processEvents();
    const int width = window.width();
    QLabel* status = status_line_of(window);
    const auto fits = [&](QLabel* label) {
        const QRect shown = label->geometry();
        const int needed = label->wordWrap() ? label->heightForWidth(shown.width()) : label->sizeHint().height();
        return window.width() == width && shown.left() >= 0 && shown.right() < width && needed <= shown.height()
               && shown.bottom() < window.height();
    };
    bool fitted_during_run = false;
    dialog.answers = {{QString::fromStdString(folder + "/" + name), [&] {
                           QApplication::processEvents();
                           fitted_during_run = fits(status);
                       }},
                      {missing},
                      {movie("short.avi", 10)},
                      {movie_of("still.avi", moving_square_frames(40, {64, 48}, 1000))}};

    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + video, window.status_line_text());
    EXPECT_TRUE(fitted_during_run);
    QApplication::processEvents();
    // Shown whole, on as many lines as it takes: nothing left out, nothing cut.
    EXPECT_EQ(window.status_line_text(), shown_text(status));
    EXPECT_FALSE(status->text().contains(QChar(0x2026)));
    EXPECT_TRUE(fits(status)) << status->geometry().width();
    // Copied as a person copies it (all of it selected, then Ctrl+C, or Copy from its
    // menu), the path is the path: no unseen marks where it wraps.
    ASSERT_TRUE(status->text().contains(QChar(0x200B)));
    status->setFocus();
    key(status, Qt::Key_A, Qt::ControlModifier);
    key(status, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ("Generated\n" + video, QGuiApplication::clipboard()->text());
    QGuiApplication::clipboard()->clear();
    status->setSelection(0, status->text().size());
    QTimer::singleShot(0, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menu->actions().first()->trigger();  // Copy
            menu->close();
        }
    });
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, QPoint(1, 1), status->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(status, &menu_event);
    EXPECT_EQ("Generated\n" + video, QGuiApplication::clipboard()->text());

    testing::internal::CaptureStdout();
    press(button_of(window));
    EXPECT_TRUE(runs_over(window));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(window.status_line_text().startsWith("Failed: " + QFileInfo(missing).fileName() + "\n"));
    QApplication::processEvents();
    EXPECT_EQ(window.status_line_text(), shown_text(status));
    EXPECT_TRUE(fits(status)) << status->geometry().width();
    EXPECT_LE(window.minimumSizeHint().width(), width);

    // The number and the reason of a failure are there to be read.
    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    QApplication::processEvents();
    EXPECT_EQ("Failed: short.avi\nonly 10 frames; a run needs at least 18 (a probe frame, 16 frames for the "
              "background and one to compose)",
              shown_text(status));
    EXPECT_TRUE(fits(status));

    // A warning shows in the window itself, whole, below the status line.
    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    QApplication::processEvents();
    QLabel* warning = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && shown_text(label).startsWith("Warning: "))
            warning = label;
    ASSERT_NE(nullptr, warning);
    EXPECT_EQ("Warning: " + in_dir("still.avi")
                  + ": no frame had enough movement to keep; the trail video has no frames",
              shown_text(warning));
    EXPECT_GT(warning->y(), status->geometry().bottom());
    EXPECT_TRUE(fits(warning));
    EXPECT_TRUE(status->toolTip().isEmpty());
}

TEST_F(ChooserTest, KeysOnTheButtonAndCtrlOOpenTheDialogAndCtrlQCloses)
{
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool on_button;  // else on the window
    } cases[] = {
        {"Space", Qt::Key_Space, Qt::NoModifier, true},
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Ctrl+O on the button", Qt::Key_O, Qt::ControlModifier, true},
        {"Ctrl+O on the window", Qt::Key_O, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialog dialog;
        ChooserWindow window(QString::fromStdString(dir_), dialog.function());
        show_active(window);
        ASSERT_EQ(button_of(window), QApplication::focusWidget());
        key(c.on_button ? static_cast<QWidget*>(button_of(window)) : status_line_of(window), c.key, c.modifiers);
        EXPECT_EQ(1, dialog.calls);
        EXPECT_EQ("Canceled", window.status_line_text());
    }

    ChooserWindow window("/");
    show_active(window);
    int closed = 0;
    QObject::connect(&window, &ChooserWindow::closed, [&] { ++closed; });
    key(button_of(window), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(1, closed);
    EXPECT_FALSE(window.isVisible());
}

// The list of several movies' lines, as it shows; empty while hidden.
QString movie_list_of(ChooserWindow& window)
{
    const BatchList* list = window.findChild<BatchList*>();
    return list && list->isVisible() ? list->text() : QString();
}

TEST_F(ChooserTest, DroppedMoviesRunOneAfterAnotherAndOnlyLocalFilesAreTaken)
{
    const QString walk = movie("walk.avi");
    const QString other = movie("other.avi");
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);

    const struct {
        const char* name;
        QList<QUrl> urls;
        Qt::DropActions offered;
    } refused[] = {
        {"a remote file", {QUrl("https://example.org/walk.avi")}, Qt::CopyAction},
        {"nothing", {}, Qt::CopyAction},
        // A movie is read, never taken: a drag that can only move it is refused.
        {"a movie offered only to be moved", {QUrl::fromLocalFile(walk)}, Qt::MoveAction},
    };
    for (const auto& [name, urls, offered] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(drop(window, urls, offered));
        QApplication::processEvents();
        EXPECT_EQ("-", window.status_line_text());
        EXPECT_FALSE(window.is_busy());
    }

    // One movie behaves as before: no list. Offered to be copied or moved, as file
    // managers offer it, it is taken as a copy, even where the drag proposes the move
    // (Shift held): no file manager then removes the user's movie.
    DropActions actions;
    EXPECT_TRUE(drop(window, {QUrl::fromLocalFile(walk)}, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier,
                     &actions));
    EXPECT_EQ(Qt::MoveAction, actions.proposed);
    EXPECT_EQ(Qt::CopyAction, actions.on_enter);
    EXPECT_EQ(Qt::CopyAction, actions.on_drop);
    EXPECT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + in_dir("walk_vornel.mov"), window.status_line_text());
    EXPECT_EQ("", movie_list_of(window));
    EXPECT_TRUE(fs::exists(walk.toStdString()));

    // Two, with a remote file among them, which is left out.
    fs::remove(dir_ + "/walk_vornel.mov");
    EXPECT_TRUE(drop(window, {QUrl::fromLocalFile(walk), QUrl("https://example.org/x.avi"), QUrl::fromLocalFile(other)}));
    EXPECT_TRUE(runs_over(window));
    EXPECT_EQ("Generated\n" + in_dir("other_vornel.mov"), window.status_line_text());
    EXPECT_TRUE(fs::exists(dir_ + "/walk_vornel.mov"));
    EXPECT_EQ("walk.avi: done, kept 13 of 30 frames\nother.avi: done, kept 13 of 30 frames", movie_list_of(window));
    EXPECT_EQ(0, dialog.calls);
}

TEST_F(ChooserTest, SeveralMoviesRunInTurnEachWithItsLineAndStopSkipsTheRest)
{
    const QString first = movie("first.avi"), broken = movie("broken.avi", 10), third = movie("third.avi", 200),
                  fourth = movie("fourth.avi"), fifth = movie("fifth.avi");
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    QString list_during_third;
    dialog.answers = {{QStringList{first, broken, third, fourth, fifth}}};
    // Stop as soon as the window handles its events with the third movie's run under way:
    // it starts as the second's end is told.
    bool stopped = false;
    QStringList told;
    int runs_finished = 0;
    QObject::connect(&window, &ChooserWindow::movie_done, [&](const QString& line, const QStringList& warnings,
                                                               bool failed) {
        told << line + (failed ? " (failed)" : "") + (warnings.isEmpty() ? "" : " (warned)");
        if (line.startsWith("broken.avi: failed"))
            QTimer::singleShot(0, &window, [&] {
                list_during_third = movie_list_of(window);
                press(button_of(window));
                stopped = true;
            });
    });
    QObject::connect(&window, &ChooserWindow::runs_finished, [&] { ++runs_finished; });

    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    ASSERT_TRUE(stopped);
    EXPECT_EQ("first.avi: done, kept 13 of 30 frames\n"
              "broken.avi: failed: only 10 frames; a run needs at least 18 (a probe frame, 16 frames for the "
              "background and one to compose)\n"
              "third.avi: running\nfourth.avi: waiting\nfifth.avi: waiting",
              list_during_third);
    const QString list = movie_list_of(window);
    EXPECT_TRUE(list.startsWith(list_during_third.section('\n', 0, 1) + "\nthird.avi: stopped at 0:")) << list.toStdString();
    EXPECT_TRUE(list.endsWith("\nfourth.avi: skipped\nfifth.avi: skipped")) << list.toStdString();
    // Each movie's end is told once, the skipped ones' too, and then the batch's.
    ASSERT_EQ(5, told.size()) << told.join('\n').toStdString();
    EXPECT_EQ("first.avi: done, kept 13 of 30 frames", told[0]);
    EXPECT_TRUE(told[1].startsWith("broken.avi: failed: only 10 frames") && told[1].endsWith(" (failed)"))
        << told[1].toStdString();
    EXPECT_TRUE(told[2].startsWith("third.avi: stopped at 0:")) << told[2].toStdString();
    EXPECT_EQ("fourth.avi: skipped", told[3]);
    EXPECT_EQ("fifth.avi: skipped", told[4]);
    EXPECT_EQ(1, runs_finished);
    EXPECT_TRUE(window.status_line_text().startsWith("Generated\n" + in_dir("third_vornel.mov") + "\nStopped early at"));
    for (const char* name : {"first", "third"})
        EXPECT_TRUE(fs::exists(dir_ + "/" + name + "_vornel.mov")) << name;
    for (const char* name : {"broken", "fourth", "fifth"})
        EXPECT_FALSE(fs::exists(dir_ + "/" + name + "_vornel.mov")) << name;
    EXPECT_EQ("select movie file", button_of(window)->text());
}

// The run goes on on a thread of its own: the window handles what the user does
// meanwhile as it comes, and its status line follows the run as it goes.
TEST_F(ChooserTest, DuringARunTheWindowHandlesItsEventsAndItsStatusLineFollowsTheRun)
{
    // Played without end, so that no machine's speed ends the run before the test is
    // done with it; Stop ends it.
    write_moving_square_movie(dir_ + "/loop.avi", 200, {64, 48}, 17, 2, Coding::fast);
    const EndlessMovie endless(dir_ + "/loop.avi", dir_ + "/long.avi");
    const QString long_movie = in_dir("long.avi"), next = movie("next.avi");
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    int told = 0;
    QObject::connect(&window, &ChooserWindow::movie_done, [&] { ++told; });

    window.run_movies({long_movie, next});
    EXPECT_TRUE(window.is_busy());  // returned with the run under way
    EXPECT_EQ("long.avi: running\nnext.avi: waiting", movie_list_of(window));

    // What the status line says changes as the run goes: drawn anew from its progress.
    QStringList said;
    EXPECT_TRUE(wait_until([&] {
        const QString now = window.status_line_text();
        if (now.startsWith("Processing long.avi\n") && (said.isEmpty() || said.back() != now))
            said << now;
        return said.size() >= 3 || told > 0;
    }));
    EXPECT_EQ(3, said.size()) << said.join(" | ").toStdString();
    EXPECT_EQ(0, told);

    // A resize as a window manager makes it, then a click on the waiting movie's line:
    // events the window handles as they come, the run going on meanwhile.
    const int wider = window.width() + 140;
    window.windowHandle()->resize(wider, window.height());
    EXPECT_TRUE(wait_until([&] {
        return told > 0
               || (window.width() == wider
                   && std::abs(status_line_of(window)->geometry().center().x() + 0.5 - wider / 2.0) <= 1);
    }));
    EXPECT_EQ(wider, window.width());
    EXPECT_EQ(0, told);
    BatchList* list = window.findChild<BatchList*>();
    QWidget* lines = list->viewport();
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QApplication::postEvent(lines, new QMouseEvent(QEvent::MouseButtonPress, second, lines->mapToGlobal(second),
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QApplication::postEvent(lines, new QMouseEvent(QEvent::MouseButtonRelease, second, lines->mapToGlobal(second),
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    EXPECT_TRUE(wait_until([&] { return told > 0 || window.status_line_text() == "next.avi: waiting"; }));
    EXPECT_EQ("next.avi: waiting", window.status_line_text());
    EXPECT_EQ(0, told);
    EXPECT_EQ("long.avi: running\nnext.avi: waiting", movie_list_of(window));

    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ(2, told);
    const QString ended = movie_list_of(window);
    EXPECT_TRUE(ended.startsWith("long.avi: stopped at 0:") && ended.endsWith("\nnext.avi: skipped"))
        << ended.toStdString();
}

TEST_F(ChooserTest, EveryWayToStartIsIgnoredDuringARun)
{
    const QString other = movie("other.avi");
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    QPushButton* button = button_of(window);
    // The button's presses stop the run (see above); the other ways are ignored.
    const struct {
        const char* name;
        std::function<bool()> start;  // tells whether the window took it
    } ways[] = {
        {"Ctrl+O", [&] { key(&window, Qt::Key_O, Qt::ControlModifier); return false; }},
        {"Ctrl+O on the button", [&] { key(button, Qt::Key_O, Qt::ControlModifier); return false; }},
        {"drop", [&] { return drop(window, {QUrl::fromLocalFile(other)}); }},
    };
    std::vector<std::string> taken;
    dialog.answers = {{movie("walk.avi"), [&] {
                           for (const auto& way : ways)
                               if (way.start())
                                   taken.push_back(way.name);
                           QApplication::processEvents();
                       }}};

    press(button);
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ(std::vector<std::string>(), taken);
    EXPECT_EQ(1, dialog.calls);
    EXPECT_EQ("Generated\n" + in_dir("walk_vornel.mov"), window.status_line_text());
    EXPECT_FALSE(fs::exists(dir_ + "/other_vornel.mov"));
}

TEST(ChooserClose, ClosingAnIdleWindowReportsClosedAtOnce)
{
    ChooserWindow window("/");
    window.show();
    int closed = 0;
    QObject::connect(&window, &ChooserWindow::closed, [&] { ++closed; });
    window.close();
    EXPECT_EQ(1, closed);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}


// --- The batch: each movie its own line, result, warnings and chart ---------------

// What the window shows of the movie selected in the batch's list.
struct ShownMovie {
    QString status;
    QString warnings;  // the warnings' label, empty while hidden
    QString still;     // the still image on show, empty when none is
    const ActivitySeries* chart = nullptr;
};

ShownMovie shown_movie(ChooserWindow& window)
{
    ShownMovie shown;
    shown.status = window.status_line_text();
    const std::vector<QWidget*> widgets = widgets_top_down(window);
    for (QWidget* widget : widgets)
        if (auto* label = qobject_cast<QLabel*>(widget); label && shown_text(label).startsWith("Warning"))
            shown.warnings = shown_text(label);
    if (const ResultPanel* result = window.findChild<ResultPanel*>(); result && result->isVisible())
        shown.still = result->still();
    if (const ActivityChart* chart = window.findChild<ActivityChart*>(); chart && chart->isVisible())
        shown.chart = chart->series();
    return shown;
}

// The movie's first lines cut off: its header still promises all 400 frames.
QString cut_movie(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    write_lossless_movie(path, moving_square_frames(400));
    const std::string bytes = read_file(path);
    write_file(path, bytes.substr(0, bytes.size() / 2));
    return QString::fromStdString(path);
}

TEST_F(ChooserTest, EachMovieOfABatchKeepsItsLineWarningsResultAndChartWhicheverIsSelected)
{
    const QString cut = cut_movie(dir_, "cut.avi");
    const QString walk = movie_of("walk.avi", moving_square_frames(40, {96, 72}));
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    window.run_movies({cut, walk});
    ASSERT_TRUE(runs_over(window));

    // The first movie's warning stays on its line, though it is not the last.
    const QStringList lines = movie_list_of(window).split('\n');
    ASSERT_EQ(3, lines.size()) << movie_list_of(window).toStdString();
    EXPECT_TRUE(lines[0].startsWith("cut.avi: done, kept ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Warning: " + cut + ": the movie ended at ")) << lines[1].toStdString();
    EXPECT_EQ("walk.avi: done, kept 23 of 40 frames", lines[2]);

    // The last movie is shown; the arrow key up shows the first, a click the last again.
    ShownMovie shown = shown_movie(window);
    EXPECT_EQ("Generated\n" + in_dir("walk_vornel.mov"), shown.status);
    EXPECT_EQ("", shown.warnings);
    EXPECT_EQ(in_dir("walk_vornel.jpg"), shown.still);
    ASSERT_NE(nullptr, shown.chart);
    EXPECT_EQ(23u, shown.chart->points.size());  // one point a composed frame
    EXPECT_FALSE(shown.chart->running);

    BatchList* list = window.findChild<BatchList*>();
    list->setFocus();
    key(list, Qt::Key_Up);
    shown = shown_movie(window);
    EXPECT_EQ("Generated\n" + in_dir("cut_vornel.mov"), shown.status);
    EXPECT_TRUE(shown.warnings.startsWith("Warning: " + cut + ": the movie ended at ")) << shown.warnings.toStdString();
    EXPECT_EQ(1, shown.warnings.count("ended at"));  // said once, not again in the status line
    EXPECT_EQ(in_dir("cut_vornel.jpg"), shown.still);
    ASSERT_NE(nullptr, shown.chart);
    EXPECT_GT(shown.chart->points.size(), 0u);

    const QRect second = list->visualItemRect(list->item(1));
    QMouseEvent click(QEvent::MouseButtonPress, second.center(), list->viewport()->mapToGlobal(second.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &click);
    EXPECT_EQ(in_dir("walk_vornel.jpg"), shown_movie(window).still);

    // A cancelled dialog afterwards shows that alone: no list, image or chart of before.
    dialog.answers = {{""}};
    press(button_of(window));
    shown = shown_movie(window);
    EXPECT_EQ("Canceled", shown.status);
    EXPECT_EQ("", movie_list_of(window));
    EXPECT_EQ("", shown.still);
    EXPECT_EQ(nullptr, shown.chart);
}

TEST_F(ChooserTest, MoviesOfOneBaseNameInABatchSayThatTheLaterReplacedTheEarliersResults)
{
    const QString avi = movie("clip.avi");
    const QString other = in_dir("clip.movie");
    fs::copy_file(avi.toStdString(), other.toStdString());
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    window.run_movies({avi, other});
    ASSERT_TRUE(runs_over(window));

    const QStringList lines = movie_list_of(window).split('\n');
    ASSERT_EQ(2, lines.size());
    EXPECT_EQ("clip.avi: done, kept 13 of 30 frames; results since replaced by clip.movie's", lines[0]);
    EXPECT_EQ("clip.movie: done, kept 13 of 30 frames; its results replaced those just made from clip.avi",
              lines[1]);
    // The first movie's line no longer shows a result that is not its own.
    BatchList* list = window.findChild<BatchList*>();
    list->setCurrentRow(0);
    const ShownMovie first = shown_movie(window);
    EXPECT_TRUE(first.status.endsWith("Its results were replaced by those of clip.movie")) << first.status.toStdString();
    EXPECT_EQ("", first.still);
}

TEST_F(ChooserTest, DuringABatchOnlyTheMovieUnderWayIsShownWithItsChartFollowingIt)
{
    const QString first = movie("first.avi"), second = movie("second.avi", 300);
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    ShownMovie during_second;
    bool seen = false;
    // Looked at as each frame's progress reaches the window, after the window's own handling of it.
    QObject::connect(window.findChild<RunThread*>(), &RunThread::progressed, &window, [&] {
        const ShownMovie now = shown_movie(window);
        if (!seen && now.status.startsWith("Processing second.avi") && now.chart && now.chart->points.size() > 20) {
            during_second = now;
            seen = true;
        }
    });
    window.run_movies({first, second});
    ASSERT_TRUE(runs_over(window));
    ASSERT_TRUE(seen);
    EXPECT_EQ("", during_second.still);  // not the first movie's image under "Processing"
    EXPECT_EQ("", during_second.warnings);
}

TEST_F(ChooserTest, ManyMoviesMakeTheListScrollAndTheWindowStaysOnTheScreen)
{
    QStringList movies;
    for (int i = 0; i < 46; ++i)
        movies << in_dir("missing" + std::to_string(i) + ".avi");
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    testing::internal::CaptureStdout();
    window.run_movies(movies);
    const bool over = runs_over(window);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(over);
    QApplication::processEvents();
    BatchList* list = window.findChild<BatchList*>();
    ASSERT_TRUE(list->isVisible());
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    const QRect room = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().height(), room.height());
    EXPECT_LE(window.minimumSizeHint().height(), room.height());
    EXPECT_EQ(1, window.exit_status());  // a movie failed
}

TEST_F(ChooserTest, WhenTheDesktopHasNoProgramToOpenAFileTheWindowSaysSo)
{
    ScriptedDialog dialog;
    dialog.answers = {{movie("walk.avi")}};
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    show_active(window);
    press(button_of(window));
    ASSERT_TRUE(runs_over(window));
    const ResultView view = result_of(window);
    ASSERT_EQ(1u, view.actions.count("Open image"));

    // No opener on this desktop at all.
    const QByteArray path = qgetenv("PATH");
    const std::string empty = dir_ + "/empty";
    fs::create_directory(empty);
    qputenv("PATH", QByteArray::fromStdString(empty));
    view.actions.at("Open image")->click();
    qputenv("PATH", path);
    QApplication::processEvents();

    QString said;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains("no program"))
            said = shown_text(label);
    EXPECT_EQ("This desktop has no program to open the image with (" + in_dir("walk_vornel.jpg") + ").", said);
}

TEST_F(ChooserTest, TheDialogOpensInVideosWhenInstalledThenWhereTheLastMovieWas)
{
    // Run from a folder of its own (a build, an unpacked zip): that folder.
    EXPECT_EQ(QString::fromStdString(dir_), first_dialog_folder(QString::fromStdString(dir_)));
    // Installed: the user's Videos folder, or home where there is none.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    const std::string user = dir_ + "/home";
    fs::create_directories(user);
    qputenv("HOME", QByteArray::fromStdString(user));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(user + "/.config"));
    EXPECT_EQ(QString::fromStdString(user), first_dialog_folder("/usr/bin"));
    fs::create_directories(user + "/Videos");
    EXPECT_EQ(QString::fromStdString(user + "/Videos"), first_dialog_folder("/usr/bin"));
    EXPECT_EQ(QString::fromStdString(user + "/Videos"), first_dialog_folder("/usr/local/bin"));
    qputenv("HOME", home);
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);

    // Each later dialog opens in the folder of the movie chosen last.
    fs::create_directories(dir_ + "/elsewhere");
    const QString elsewhere = movie("elsewhere/walk.avi");
    ScriptedDialog dialog;
    dialog.answers = {{elsewhere}, {""}};
    ChooserWindow window("/usr/bin", dialog.function());
    window.show();
    press(button_of(window));
    EXPECT_EQ("/usr/bin", dialog.directory);
    ASSERT_TRUE(runs_over(window));
    press(button_of(window));
    EXPECT_EQ(in_dir("elsewhere"), dialog.directory);
}

// A batch whose progress lines nobody reads (`vornel --window a b | head -1`, the pipe
// closed): the run under way is abandoned with nothing put in place, the rest are not
// run to be thrown away as well, and the program ends as the command line's run does.
TEST_F(ChooserTest, StandardOutputClosedByItsReaderEndsTheBatchAndTheProgramSaysSo)
{
    const QString first = movie("first.avi"), second = movie("second.avi");
    // Standard output a pipe whose reader has gone, for this test only.
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    close(pipe_ends[0]);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[1]);

    ChooserWindow window(QString::fromStdString(dir_));
    show_active(window);
    QStringList told;
    QObject::connect(&window, &ChooserWindow::movie_done,
                     [&](const QString& line, const QStringList&, bool failed) { told << line + (failed ? " (failed)" : ""); });
    window.run_movies({first, second});
    const bool over = runs_over(window);
    std::cout.clear();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    ASSERT_TRUE(over);

    EXPECT_EQ((QStringList{"first.avi: abandoned: standard output was closed (failed)", "second.avi: skipped"}), told);
    EXPECT_EQ(141, window.exit_status());
    for (const char* name : {"first_vornel.mov", "first_vornel.jpg", "second_vornel.mov", "second_vornel.jpg"})
        EXPECT_FALSE(fs::exists(dir_ + "/" + name)) << name;
}
