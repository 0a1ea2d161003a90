// The result panel alone, drawn by Qt in the test on a display of its own: the run's
// still image, a moment of the trail shown in its place, the way back, saving, and
// what the panel says.

#include "result_panel.hpp"
#include "screen_text.hpp"
#include "status_text.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"
#include "xvfb_display.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

// The colour (RGB) at the middle of what the panel draws.
QColor colour_in_the_middle(QWidget& panel)
{
    const QImage image = panel.grab().toImage();
    // The image's room is above the buttons: its middle is well above the panel's.
    const QLabel* shown = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            shown = label;
    if (!shown)
        return {};
    const QPoint middle = shown->mapTo(&panel, shown->rect().center());
    return image.pixelColor(middle);
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

bool visible_button(ResultPanel& panel, const QString& text)
{
    QPushButton* b = button_in(panel, text);
    return b && b->isVisible();
}

// The visible labels' texts.
QStringList said(ResultPanel& panel)
{
    QStringList texts;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

void ctrl_s(QWidget& widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "s");
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Qt::ControlModifier, "s");
    QApplication::sendEvent(&widget, &release);
    QApplication::processEvents();
}

class ResultPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = work_.path();
        still_ = QString::fromStdString(dir + "/walk_vornel.jpg");
        cv::imwrite(still_.toStdString(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(30, 30, 220)));  // red, in BGR
        panel_.resize(420, 360);
        panel_.show_result(QString::fromStdString(dir + "/walk_vornel.mov"), still_);
        panel_.show();
        QApplication::setActiveWindow(&panel_);
        QApplication::processEvents();
        QObject::connect(&panel_, &ResultPanel::last_frame_asked, [this] { ++last_frame_asked_; });
        QObject::connect(&panel_, &ResultPanel::save_still_asked, [this] { ++save_asked_; });
    }

    QImage trail(const QColor& colour) const
    {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    const QColor red_{220, 30, 30}, blue_{20, 40, 200}, green_{30, 190, 60};
    // A folder of this process's own: ctest runs each test in a process of its own, at once.
    const ReachableWorkDir work_{"result_panel"};
    ResultPanel panel_;
    QString still_;
    int last_frame_asked_ = 0;
    int save_asked_ = 0;
};

}  // namespace

// A moment shows in place of the still image, with its time; "Last frame" brings the
// still image back and says so; show_result() does too.
TEST_F(ResultPanelTest, AMomentShowsInPlaceOfTheStillUntilLastFrame)
{
    EXPECT_TRUE(near(red_, colour_in_the_middle(panel_)));
    EXPECT_FALSE(visible_button(panel_, "Last frame"));
    EXPECT_FALSE(visible_button(panel_, "Save this still"));

    panel_.show_moment(trail(blue_), "0:12.4");
    QApplication::processEvents();
    EXPECT_TRUE(near(blue_, colour_in_the_middle(panel_)));
    EXPECT_TRUE(said(panel_).join('\n').contains("0:12.4")) << said(panel_).join('|').toStdString();
    ASSERT_TRUE(visible_button(panel_, "Last frame"));
    EXPECT_TRUE(visible_button(panel_, "Save this still"));
    // Scaled like the still: whole, at its own size where there is room.
    for (QLabel* label : panel_.findChildren<QLabel*>())
        if (!label->pixmap(Qt::ReturnByValue).isNull()) {
            EXPECT_EQ(QSize(160, 120), label->pixmap(Qt::ReturnByValue).size());
        }

    // The next moment replaces it.
    panel_.show_moment(trail(green_), "0:13.0");
    QApplication::processEvents();
    EXPECT_TRUE(near(green_, colour_in_the_middle(panel_)));
    EXPECT_TRUE(said(panel_).join('\n').contains("0:13.0"));

    button_in(panel_, "Last frame")->click();
    QApplication::processEvents();
    EXPECT_EQ(1, last_frame_asked_);
    EXPECT_TRUE(near(red_, colour_in_the_middle(panel_)));
    EXPECT_FALSE(visible_button(panel_, "Last frame"));
    EXPECT_FALSE(panel_.showing_moment());

    panel_.show_moment(trail(blue_), "0:12.4");
    panel_.show_result(QString(), still_);
    QApplication::processEvents();
    EXPECT_TRUE(near(red_, colour_in_the_middle(panel_)));
    EXPECT_FALSE(visible_button(panel_, "Save this still"));
    EXPECT_EQ(1, last_frame_asked_);  // only the button says it
}

// "Save this still" and Ctrl+S ask for the moment to be saved, only while one is shown.
TEST_F(ResultPanelTest, SaveThisStillAndCtrlSAskOnlyWhileAMomentIsShown)
{
    ctrl_s(panel_);
    EXPECT_EQ(0, save_asked_);

    panel_.show_moment(trail(blue_), "0:12.4");
    QApplication::processEvents();
    button_in(panel_, "Save this still")->click();
    EXPECT_EQ(1, save_asked_);
    // Ctrl+S from anywhere in the window: here, the Last frame button.
    ctrl_s(*button_in(panel_, "Last frame"));
    EXPECT_EQ(2, save_asked_);

    button_in(panel_, "Last frame")->click();
    ctrl_s(panel_);
    EXPECT_EQ(2, save_asked_);
}

// What the panel says: one line, selectable; a moment that failed keeps what is shown.
TEST_F(ResultPanelTest, MessagesSayWhereAStillWentOrWhyAMomentFailed)
{
    panel_.show_moment(trail(blue_), "0:12.4");
    panel_.show_message("Saved walk_vornel_0m12.4s.jpg");
    QApplication::processEvents();
    EXPECT_TRUE(said(panel_).contains("Saved walk_vornel_0m12.4s.jpg")) << said(panel_).join('|').toStdString();
    for (QLabel* label : panel_.findChildren<QLabel*>())
        if (label->text() == "Saved walk_vornel_0m12.4s.jpg") {
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        }

    const QString reason = "The trail video can no longer be read: walk_vornel.mov is gone";
    panel_.show_moment_failed(reason);
    QApplication::processEvents();
    EXPECT_TRUE(said(panel_).contains(reason));
    EXPECT_FALSE(said(panel_).contains("Saved walk_vornel_0m12.4s.jpg"));
    EXPECT_TRUE(near(blue_, colour_in_the_middle(panel_)));
    EXPECT_TRUE(panel_.showing_moment());

    // The next moment shown, or the still image, leaves the message behind.
    panel_.show_moment(trail(green_), "0:13.0");
    QApplication::processEvents();
    EXPECT_FALSE(said(panel_).contains(reason));
    panel_.show_moment_failed(reason);
    panel_.show_result(QString(), still_);
    QApplication::processEvents();
    EXPECT_FALSE(said(panel_).contains(reason));
}

// Where Qt wraps `text` at `width` pixels of `font`, as a label with word wrap does: the
// places in the text where a line ends, each with the character before and after.
std::vector<std::pair<QChar, QChar>> line_ends(const QString& text, const QFont& font, int width)
{
    std::vector<std::pair<QChar, QChar>> ends;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const int end = line.textStart() + line.textLength();
            if (end < paragraph.size()) {
                const QString before = without_break_marks(paragraph.left(end)).trimmed();
                const QString after = without_break_marks(paragraph.mid(end));
                if (!before.isEmpty() && !after.isEmpty())
                    ends.emplace_back(before.back(), after.front());
            }
        }
        layout.endLayout();
    }
    return ends;
}

// A long path wraps, at any width, but never right after a drive ("Z:" at a line's end,
// "\\tmp\\..." on the next) nor inside a network path's "\\\\"; what is copied is the
// text itself.
TEST(WrappedPaths, NeverBreakRightAfterADriveNorInsideANetworkPathsStart)
{
    const QString folder = QString::fromUtf8("clips of the summer\\Ñandú\\") + QString(60, 'f');
    const QString messages[] = {
        "This desktop has no program to open the video with (Z:\\tmp\\" + folder
            + "\\my walk_vornel.mov).\nBad EXE format for my walk_vornel.mov.",
        "This desktop has no program to open the folder with (Z:\\a).",
        "Failed: walk.mp4\nC:/Users/" + QString(folder).replace('\\', '/') + "/walk.mp4: Access is denied.",
        "This desktop has no program to open the video with (\\\\server\\share\\" + folder + "\\walk.mov).",
    };
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const auto separator = [](QChar c) { return c == '\\' || c == '/'; };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        for (int width = 60; width <= 500; width += 10) {
            SCOPED_TRACE(width);
            const QString wrapped = wrappable(message, metrics, width);
            EXPECT_EQ(message.toStdString(), without_break_marks(wrapped).toStdString());
            for (const auto& [before, after] : line_ends(wrapped, font, width)) {
                EXPECT_FALSE(before == ':' && separator(after)) << wrapped.toStdString();
                EXPECT_FALSE(separator(before) && separator(after)) << wrapped.toStdString();
            }
        }
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    XvfbDisplay display("1024x768");
    QtOnDisplay qt(display.name());
    return RUN_ALL_TESTS();
}
