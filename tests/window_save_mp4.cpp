// "Save as MP4" in the result panel, drawn by Qt on a display of its own, on trail
// videos the built program wrote: the MP4 it makes, the window live while it is made,
// Stop and Esc leaving none, a failure said, and where it is not offered.

#include "result_panel.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"
#include "xvfb_display.hpp"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QSet>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace {

// The visible labels' texts, one a line.
QString said(QWidget& panel)
{
    QStringList texts;
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    // A long path wraps at its separators: read it whole.
    return texts.join('\n').remove(QChar(0x200b));
}

std::map<std::string, std::string> probe_stream(const std::string& path)
{
    const ProgramResult probe =
        run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,pix_fmt,nb_read_frames", "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(probe.exit_status, 0) << path << ": " << probe.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    return fields;
}

// A trail video the built program wrote, of `frames` frames of a moving square at
// `size`, once for the whole suite under the name `base`.
struct TrailVideo {
    std::string video, still;
    int frames = 0;
};
TrailVideo made_trail_video(const std::string& dir, const std::string& base, int frames, cv::Size size)
{
    write_moving_square_movie(dir + "/" + base + ".mp4", frames, size, 1, 3, Coding::fast);
    const ProgramResult run = run_program({dir + "/" + base + ".mp4"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return {dir + "/" + base + "_vornel.mov", dir + "/" + base + "_vornel.jpg", lines_in(run.out)};
}

// The panel in a window of its own that has an Esc of its own too, as the chooser's
// Stop does: the panel's Esc must win while it saves.
class SaveMp4Test : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = new ReachableWorkDir("save_mp4");
        // Large enough that a saving lasts many of the window's turns on any machine.
        long_ = new TrailVideo(made_trail_video(work_->path(), "long", 240, {1280, 720}));
        short_ = new TrailVideo(made_trail_video(work_->path(), "short", 40, {160, 120}));
    }
    static void TearDownTestSuite()
    {
        delete long_;
        delete short_;
        delete work_;
    }

    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(panel_);
        auto* escape = new QAction(&window_);
        escape->setShortcut(QKeySequence(Qt::Key_Escape));
        window_.addAction(escape);
        QObject::connect(escape, &QAction::triggered, [this] { ++window_escapes_; });
        window_.resize(640, 480);
        window_.show();
        QApplication::setActiveWindow(&window_);
        QApplication::processEvents();
    }

    void TearDown() override
    {
        for (const std::string& name : files_in(work_->path()))
            if (name.find(".mp4") == name.size() - 4 && name.find("_vornel") != std::string::npos)
                std::remove((work_->path() + "/" + name).c_str());
    }

    static std::string mp4_of(const TrailVideo& trail)
    {
        return trail.video.substr(0, trail.video.size() - 4) + ".mp4";
    }

    void show(const TrailVideo& trail)
    {
        panel_->show_result(QString::fromStdString(trail.video), QString::fromStdString(trail.still));
        QApplication::processEvents();
    }

    static inline ReachableWorkDir* work_ = nullptr;
    static inline TrailVideo* long_ = nullptr;
    static inline TrailVideo* short_ = nullptr;
    QWidget window_;
    ResultPanel* panel_ = new ResultPanel(&window_);
    int window_escapes_ = 0;
};

}  // namespace

// The action makes the MP4 of the trail video's frames while the window goes on: its
// progress moves on in it, and at the end it says where the MP4 went.
TEST_F(SaveMp4Test, MakesTheMp4WhileTheWindowGoesOn)
{
    show(*long_);
    QPushButton* save = button_in(*panel_, "Save as MP4");
    ASSERT_TRUE(save && save->isVisible());

    QTest::mouseClick(save, Qt::LeftButton);
    // The click has come back to the window before the saving is done.
    EXPECT_EQ(save->text().remove('&'), "Stop");
    EXPECT_TRUE(panel_->saving_mp4());
    // The count moves on in the window while the saving goes: the window's thread is free.
    QSet<QString> progress;
    ASSERT_TRUE(wait_until([&] {
        const QString text = said(*panel_);
        if (panel_->saving_mp4() && text.contains(QStringLiteral(" of ")))
            progress.insert(text);
        return !panel_->saving_mp4();
    }));
    EXPECT_GE(progress.size(), 3) << "the progress shown while saving: " << QStringList(progress.values()).join('|').toStdString();

    const std::string mp4 = mp4_of(*long_);
    EXPECT_TRUE(said(*panel_).contains("Saved " + QString::fromStdString(mp4))) << said(*panel_).toStdString();
    EXPECT_EQ(save->text().remove('&'), "Save as MP4");
    const auto stream = probe_stream(mp4);
    EXPECT_EQ(stream.at("codec_name"), "h264");
    EXPECT_EQ(stream.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(long_->frames));
    EXPECT_EQ(probe_video(long_->video).frames, long_->frames);
}

// Stop, or Esc, once the saving is under way, leaves no MP4 and no temporary of one,
// and says so; the window's own Esc is not reached meanwhile.
TEST_F(SaveMp4Test, StopAndEscLeaveNoFile)
{
    const std::set<std::string> before = files_in(work_->path());
    for (const bool by_escape : {false, true}) {
        SCOPED_TRACE(by_escape ? "Esc" : "Stop");
        show(*long_);
        QPushButton* save = button_in(*panel_, "Save as MP4");
        ASSERT_TRUE(save);
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return said(*panel_).contains(QStringLiteral(" of ")); }))
            << said(*panel_).toStdString();
        if (by_escape)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : save, Qt::Key_Escape);
        else
            QTest::mouseClick(button_in(*panel_, "Stop"), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return !panel_->saving_mp4(); }));
        EXPECT_TRUE(said(*panel_).contains(QStringLiteral("Stopped"))) << said(*panel_).toStdString();
        EXPECT_EQ(files_in(work_->path()), before);
        EXPECT_EQ(window_escapes_, 0);
        EXPECT_EQ(save->text().remove('&'), "Save as MP4");
        EXPECT_TRUE(save->isEnabled());
    }
    // Esc with nothing saving is the window's again.
    QTest::keyClick(&window_, Qt::Key_Escape);
    EXPECT_EQ(window_escapes_, 1);
}

// A trail video that can't be read is said, naming it, and leaves no MP4.
TEST_F(SaveMp4Test, AFailureIsSaid)
{
    const std::string dir = work_->path() + "/broken";
    std::filesystem::create_directories(dir);
    write_file(dir + "/walk_vornel.mov", "not a video at all");
    panel_->show_result(QString::fromStdString(dir + "/walk_vornel.mov"), QString::fromStdString(short_->still));
    QApplication::processEvents();
    QTest::mouseClick(button_in(*panel_, "Save as MP4"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !panel_->saving_mp4(); }));
    const QString text = said(*panel_);
    EXPECT_TRUE(text.contains(QStringLiteral("Not saved as MP4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("walk_vornel."))) << text.toStdString();
    EXPECT_EQ(files_in(dir), std::set<std::string>{"walk_vornel.mov"});
}

// A new result while saving stops that saving, leaving none and saying nothing of it;
// a short video's saving is then the new one's.
TEST_F(SaveMp4Test, ANewResultStopsTheSavingUnsaid)
{
    const std::set<std::string> before = files_in(work_->path());
    show(*long_);
    QTest::mouseClick(button_in(*panel_, "Save as MP4"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return said(*panel_).contains(QStringLiteral(" of ")); }));
    show(*short_);
    ASSERT_TRUE(wait_until([&] { return !panel_->saving_mp4(); }));
    EXPECT_EQ(files_in(work_->path()), before);
    EXPECT_FALSE(said(*panel_).contains(QStringLiteral("Stopped"))) << said(*panel_).toStdString();

    QTest::mouseClick(button_in(*panel_, "Save as MP4"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !panel_->saving_mp4(); }));
    EXPECT_EQ(probe_stream(mp4_of(*short_)).at("nb_read_frames"), std::to_string(short_->frames));
}

// Not offered for a video that holds no frame, nor for one that is an MP4 already.
TEST_F(SaveMp4Test, NotOfferedWhereThereIsNothingToSave)
{
    const struct {
        const char* what;
        std::string video;
        bool kept_any;
        bool offered;
    } cases[] = {
        {"a .mov with frames", short_->video, true, true},
        {"a .mov without frames", short_->video, false, false},
        {"an MP4 already", work_->path() + "/short_vornel.mp4", true, false},
        {"an MP4 in capitals", work_->path() + "/SHORT_VORNEL.MP4", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel_->show_result(QString::fromStdString(c.video), QString::fromStdString(short_->still), c.kept_any);
        QApplication::processEvents();
        QPushButton* save = button_in(*panel_, "Save as MP4");
        ASSERT_TRUE(save);
        EXPECT_EQ(save->isVisible(), c.offered);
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
