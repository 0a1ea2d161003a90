// The chooser window on Qt's offscreen platform, with a dialog the tests answer
// and the real trail run on movies they make.

#include "chooser_window.hpp"
#include "test_movies.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

constexpr const char* filter_of_the_dialog = " (*.avi *.AVI *.mov *.MOV *.mp4 *.MP4)";

// Answers the dialog from a script: each answer is a path, or "" for Cancel, and
// may come with something to do once the answer is given (during the run).
struct ScriptedDialog {
    struct Answer {
        Answer(QString answer_path, std::function<void()> afterwards = {})
            : path(std::move(answer_path)), then(std::move(afterwards))
        {
        }
        QString path;
        std::function<void()> then;
    };
    std::deque<Answer> answers;
    int calls = 0;
    QString directory, filter;

    FileDialog function()
    {
        return [this](QWidget*, const QString& shown_directory, const QString& shown_filter) {
            ++calls;
            directory = shown_directory;
            filter = shown_filter;
            if (answers.empty())
                return QString();
            Answer answer = answers.front();
            answers.pop_front();
            if (answer.then)
                QTimer::singleShot(0, answer.then);
            return answer.path;
        };
    }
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

// The labels and the button, from the top of the window down.
std::vector<QWidget*> widgets_top_down(ChooserWindow& window)
{
    std::vector<QWidget*> widgets;
    for (QWidget* widget : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        widgets.push_back(widget);
    std::sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return widgets;
}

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
        const std::string path = dir_ + "/" + name;
        write_lossless_movie(path, moving_square_frames(frames));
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
    EXPECT_EQ("-", window.file_name());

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
        EXPECT_EQ("Canceled", window.file_name());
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
    EXPECT_EQ("Canceled", window.file_name());
    press(button);
    EXPECT_EQ("Generated\n" + in_dir("first_vornel.mov"), window.file_name());
    press(button);
    EXPECT_EQ("Generated\n" + in_dir("second_vornel.mov"), window.file_name());
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_movie(dir_ + "/" + name + "_vornel.mov").empty());
        EXPECT_FALSE(cv::imread(dir_ + "/" + name + "_vornel.jpg").empty());
    }
    press(button);
    EXPECT_EQ("Canceled", window.file_name());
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
        EXPECT_EQ(failure.out, testing::internal::GetCapturedStdout());
        EXPECT_TRUE(window.file_name().startsWith(QString("Failed: ") + failure.name + "\n"))
            << window.file_name().toStdString();
        EXPECT_TRUE(window.isVisible());

        fs::remove(dir_ + "/good_vornel.mov");
        press(button_of(window));
        EXPECT_EQ("Generated\n" + in_dir("good_vornel.mov"), window.file_name());
        EXPECT_TRUE(fs::exists(dir_ + "/good_vornel.mov"));
    }
}

TEST_F(ChooserTest, PressDuringARunIsIgnored)
{
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    QPushButton* button = button_of(window);
    bool pressed_during_run = false;
    // Delivered by the preview's first key wait, while the run is under way.
    dialog.answers = {{movie("walk.avi"), [&] {
                           pressed_during_run = true;
                           press(button);
                       }}};

    press(button);
    EXPECT_TRUE(pressed_during_run);
    EXPECT_EQ(1, dialog.calls);
    EXPECT_EQ("Generated\n" + in_dir("walk_vornel.mov"), window.file_name());
}

TEST_F(ChooserTest, ClosingDuringARunEndsItAsEscThenTheWindowReportsClosed)
{
    const QString walk = movie("walk.avi", 60);
    const std::string still = dir_ + "/walk_vornel.jpg";
    ScriptedDialog dialog;
    ChooserWindow window(QString::fromStdString(dir_), dialog.function());
    window.show();
    int closed = 0;
    bool run_over_when_closed = false;
    QObject::connect(&window, &ChooserWindow::closed, [&] {
        ++closed;
        run_over_when_closed = fs::exists(still);
    });
    dialog.answers = {{walk, [&] { window.close(); }}};

    press(button_of(window));
    EXPECT_EQ(1, closed);
    EXPECT_TRUE(run_over_when_closed);
    EXPECT_FALSE(window.isVisible());
    // Closed during the first key wait: the run ends after that frame, as with Esc.
    EXPECT_EQ(1u, read_movie(dir_ + "/walk_vornel.mov").size());
    EXPECT_EQ(cv::Size(64, 48), cv::imread(still).size());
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
