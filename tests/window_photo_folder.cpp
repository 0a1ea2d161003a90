// A folder of photos in the chooser window, on Qt's offscreen platform: dropped, picked
// in the folder's dialog, or all of its photos selected in the movie dialog, it runs as
// one time-lapse with its outputs beside it; photos that are not a whole folder are
// refused in the window's own words, before anything runs.

#include "chooser_window.hpp"
#include "test_movies.hpp"
#include "widget_lookup.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr int photo_count = 40;

// A drag of `urls` onto the window, let go there; whether the window took it.
bool drop(ChooserWindow& window, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

bool runs_over(ChooserWindow& window)
{
    return wait_until([&] { return !window.is_busy(); });
}

// Each test's folder: "night shots" of PNG photos (IMG_1 .. IMG_40, whose plain order
// is not the scene's) and a text file, and a movie beside it.
class PhotoFolderWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_work_dir(std::string("window_photo_folder_") + test->name());
        folder_ = dir_ + "/night shots";
        fs::create_directory(folder_);
        const std::vector<cv::Mat> frames = moving_square_frames(photo_count);
        for (int i = 1; i <= photo_count; ++i)
            ASSERT_TRUE(cv::imwrite(photo(i).toStdString(), frames[i - 1]));
        write_file(folder_ + "/notes.txt", "taken from the balcony\n");
        write_lossless_movie(dir_ + "/walk.avi", moving_square_frames(30));
        in_folder_ = files_in(folder_);
    }

    QString photo(int i) const { return QString::fromStdString(folder_ + "/IMG_" + std::to_string(i) + ".png"); }
    QStringList photos(int first, int last) const
    {
        QStringList paths;
        for (int i = first; i <= last; ++i)
            paths << photo(i);
        return paths;
    }
    QString folder() const { return QString::fromStdString(folder_); }
    QString video() const { return QString::fromStdString(dir_ + "/night shots_vornel.mov"); }

    // The folder ran as one source: one movie done, its outputs beside the folder and
    // named after it, nothing new inside it.
    void expect_one_time_lapse(ChooserWindow& window, const QStringList& told)
    {
        EXPECT_EQ("Generated\n" + video(), window.status_line_text());
        EXPECT_EQ(QStringList{"night shots: done, kept 23 of 40 frames"}, told);
        EXPECT_TRUE(fs::exists(dir_ + "/night shots_vornel.jpg"));
        EXPECT_EQ(in_folder_, files_in(folder_));
        EXPECT_EQ(0, window.exit_status());
    }

    // Photos that are not a whole folder: the window says a time-lapse takes one, and
    // nothing ran.
    void expect_refused(ChooserWindow& window, const QStringList& told)
    {
        EXPECT_TRUE(window.status_line_text().startsWith("A time-lapse is made of a whole folder of photos"))
            << window.status_line_text().toStdString();
        EXPECT_TRUE(told.isEmpty());
        EXPECT_FALSE(fs::exists(video().toStdString()));
    }

    std::string dir_, folder_;
    std::set<std::string> in_folder_;
};

}  // namespace

// What the window tells of each movie it finishes, as the batch's lines, into `told`.
void collect_told(ChooserWindow& window, QStringList& told)
{
    QObject::connect(&window, &ChooserWindow::movie_done,
                     [&told](const QString& line, const QStringList&, bool failed) {
                         told << line + (failed ? " (failed)" : "");
                     });
}

// A folder dropped, as a file manager names it with or without a closing separator.
TEST_F(PhotoFolderWindowTest, DroppedFolderRunsAsOneSourceWithItsOutputsBesideIt)
{
    for (const QString& dropped : {folder(), folder() + "/"}) {
        SCOPED_TRACE(dropped.toStdString());
        fs::remove(video().toStdString());
        ChooserWindow window(QString::fromStdString(dir_));
        show_active(window);
        QStringList told;
        collect_told(window, told);

        ASSERT_TRUE(drop(window, {QUrl::fromLocalFile(dropped)}));
        ASSERT_TRUE(runs_over(window));
        expect_one_time_lapse(window, told);
    }
}

// Photos dropped are read as those chosen in the dialog: all of a folder's, its time-lapse.
TEST_F(PhotoFolderWindowTest, DroppedPhotosAreTheirFolderOnlyWhereTheyAreAllOfIt)
{
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "all of its photos" : "all but the last");
        fs::remove(video().toStdString());
        ChooserWindow window(QString::fromStdString(dir_));
        show_active(window);
        QStringList told;
        collect_told(window, told);

        QList<QUrl> urls;
        for (const QString& path : photos(1, all ? photo_count : photo_count - 1))
            urls << QUrl::fromLocalFile(path);
        ASSERT_TRUE(drop(window, urls));
        ASSERT_TRUE(runs_over(window));
        if (all)
            expect_one_time_lapse(window, told);
        else
            expect_refused(window, told);
    }
}

// Photos chosen in the movie dialog: all of a folder's photos are its time-lapse; any
// other choice with photos in it is refused, saying that a time-lapse takes a whole
// folder, and nothing runs.
TEST_F(PhotoFolderWindowTest, PhotosChosenInTheDialogAreTheFolderOnlyWhereTheyAreAllOfIt)
{
    const std::string other = dir_ + "/other";
    fs::create_directory(other);
    write_file(other + "/IMG_1.png", read_file(photo(1).toStdString()));
    const struct {
        const char* name;
        QStringList chosen;
        bool runs;
    } cases[] = {
        {"all of its photos, in any order", photos(20, photo_count) + photos(1, 19), true},
        {"all but one", photos(1, photo_count - 1), false},
        {"one", {photo(1)}, false},
        {"all and its text file", photos(1, photo_count) << QString::fromStdString(folder_ + "/notes.txt"), false},
        {"all and a movie", photos(1, photo_count) << QString::fromStdString(dir_ + "/walk.avi"), false},
        {"all and a photo of another folder", photos(1, photo_count) << QString::fromStdString(other + "/IMG_1.png"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(video().toStdString());
        QStringList answer = c.chosen;
        ChooserWindow window(
            QString::fromStdString(dir_),
            [&answer](QWidget*, const QString&, const QString&) { return std::exchange(answer, {}); });
        show_active(window);
        QStringList told;
        collect_told(window, told);

        key(&window, Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(runs_over(window));
        if (c.runs) {
            expect_one_time_lapse(window, told);
        } else {
            expect_refused(window, told);
            EXPECT_FALSE(fs::exists(dir_ + "/walk_vornel.mov"));
        }
    }
}

// Ctrl+Shift+O asks for a folder: chosen, it runs as one source; cancelled, the window says so.
TEST_F(PhotoFolderWindowTest, FolderPickedInItsDialogRunsAndCancelIsSaid)
{
    QStringList answers{QString(), folder()};
    QString asked_in;
    ChooserWindow window(
        QString::fromStdString(dir_), [](QWidget*, const QString&, const QString&) { return QStringList(); },
        [&](QWidget*, const QString& directory) {
            asked_in = directory;
            return answers.takeFirst();
        });
    show_active(window);
    QStringList told;
    collect_told(window, told);

    key(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(runs_over(window));
    EXPECT_EQ("Canceled", window.status_line_text());
    EXPECT_EQ(QString::fromStdString(dir_), asked_in);

    key(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(runs_over(window));
    expect_one_time_lapse(window, told);
    EXPECT_TRUE(answers.isEmpty());
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
