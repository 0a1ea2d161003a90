// Play video, Open image and Show in folder hand the file to the desktop's opener,
// xdg-open: here a script of the test's own on PATH, run by Qt on an Xvfb display.
// What the opener says and how it ends reaches the window; the window never waits.

#include "desktop_open.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

// What open_on_desktop told, if anything.
struct Told {
    int calls = 0;
    QString reason;
};

class DesktopOpen : public QtSuiteOnXvfb {
protected:

    void SetUp() override
    {
        path_ = qgetenv("PATH");
        tmpdir_ = qgetenv("TMPDIR");
        fs::create_directories(bin_);
        fs::create_directories(temporary_);
        // The opener's own notes go here, so that the test sees them all gone after.
        qputenv("TMPDIR", QByteArray::fromStdString(temporary_));
        qputenv("PATH", QByteArray::fromStdString(bin_ + ":/usr/bin:/bin"));
    }
    void TearDown() override
    {
        qputenv("PATH", path_);
        if (tmpdir_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir_);
    }

    // An xdg-open that notes its pid and its argument, then does `body`.
    void opener(const std::string& body)
    {
        write_file(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir_ + "/asked'\n"
                                       "echo $$ > '" + dir_ + "/pid.part' && mv '" + dir_ + "/pid.part' '" + dir_ + "/pid'\n" + body);
        fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all);
    }

    // The opener's pid once it has started; nullopt if it doesn't within 20 s.
    std::optional<pid_t> started()
    {
        for (QElapsedTimer clock; !clock.isValid() || clock.elapsed() < 20000;) {
            if (!clock.isValid())
                clock.start();
            if (fs::exists(dir_ + "/pid"))
                return pid_t(std::stoi(read_file(dir_ + "/pid")));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return std::nullopt;
    }

    // Handles the window's events until `pid` has ended and Qt has taken its exit
    // status (a pid is gone only once reaped), and the opener's objects are deleted.
    static bool ended(pid_t pid)
    {
        QElapsedTimer clock;
        clock.start();
        while (!(kill(pid, 0) == -1 && errno == ESRCH)) {
            if (clock.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }

    // The window's events for `ms` milliseconds.
    static void handle_events_for(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }

    // A file with a space in its name, as movies often have.
    QString target() const
    {
        const std::string file = dir_ + "/my walk_vornel.mov";
        if (!fs::exists(file))
            write_file(file, "a video");
        return QString::fromStdString(file);
    }

    std::function<void(const QString&)> recorder(Told& told)
    {
        return [&told](const QString& reason) {
            ++told.calls;
            told.reason = reason;
        };
    }

    const ReachableWorkDir work_{"d"};
    const std::string dir_ = work_.path();
    const std::string bin_ = dir_ + "/bin", temporary_ = dir_ + "/tmp";
    QByteArray path_, tmpdir_;
};


}  // namespace

// The opener's exit status decides: a failure is told with the last line it wrote to
// standard error, or with no reason where it wrote none; a success is not told, even
// when the opener had something to say.
TEST_F(DesktopOpen, AnOpenerThatFailsIsToldWithItsLastLineAndOneThatSucceedsIsNot)
{
    const struct {
        const char* name;
        std::string body;
        int calls;
        QString reason;
    } cases[] = {
        {"no handler, said", "echo 'xdg-open: looking' >&2\necho 'no method available' >&2\necho >&2\nexit 3\n", 1,
         "no method available"},
        {"failed without a word", "exit 4\n", 1, ""},
        {"opened, with a warning", "echo 'Gtk-WARNING: cannot open display' >&2\nexit 0\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ + "/pid");
        opener(c.body);
        QObject context;
        Told told;
        open_on_desktop(target(), &context, recorder(told));
        const std::optional<pid_t> pid = started();
        ASSERT_TRUE(pid.has_value());
        ASSERT_TRUE(ended(*pid));
        // The file itself, as a path or as a URL.
        const QString asked = QString::fromStdString(read_file(dir_ + "/asked"));
        EXPECT_TRUE(asked == target() || QUrl(asked).toLocalFile() == target()) << asked.toStdString();
        EXPECT_EQ(c.calls, told.calls);
        EXPECT_EQ(c.reason.toStdString(), told.reason.toStdString());
        // The file that held the opener's standard error is gone with it.
        for (const fs::directory_entry& left : fs::directory_iterator(temporary_))
            EXPECT_FALSE(left.is_regular_file()) << left.path();
    }
}

// A desktop without a program of its own has xdg-open run the player itself, until
// the player is closed: the window goes on meanwhile, and nothing is told.
TEST_F(DesktopOpen, AnOpenerStillRunningIsNoFailureAndTheWindowDoesNotWaitForIt)
{
    // Ends when the test releases it; had the window waited for it, after 10 s, failing.
    opener("for i in $(seq 200); do [ -e '" + dir_ + "/release' ] && exit 0; sleep 0.05; done\n"
           "echo 'never released' >&2\nexit 3\n");
    QObject context;
    Told told;
    open_on_desktop(target(), &context, recorder(told));
    const std::optional<pid_t> pid = started();
    ASSERT_TRUE(pid.has_value());
    handle_events_for(300);
    EXPECT_EQ(0, kill(*pid, 0));  // still running
    EXPECT_EQ(0, told.calls);
    write_file(dir_ + "/release", "");
    ASSERT_TRUE(ended(*pid));
    EXPECT_EQ(0, told.calls) << told.reason.toStdString();
}

// No opener on PATH: told at once, with no reason of its own. A window closed before
// its opener failed is told nothing.
TEST_F(DesktopOpen, NoOpenerIsToldAtOnceAndAWindowGoneIsToldNothing)
{
    {
        qputenv("PATH", QByteArray::fromStdString(bin_));  // none there yet
        Told told;
        QObject context;
        open_on_desktop(target(), &context, recorder(told));
        qputenv("PATH", QByteArray::fromStdString(bin_ + ":/usr/bin:/bin"));
        QCoreApplication::processEvents();
        EXPECT_EQ(1, told.calls);
        EXPECT_EQ("", told.reason.toStdString());
    }

    opener("sleep 0.3\necho 'no method available' >&2\nexit 3\n");
    Told told;
    auto context = std::make_unique<QObject>();
    open_on_desktop(target(), context.get(), recorder(told));
    const std::optional<pid_t> pid = started();
    ASSERT_TRUE(pid.has_value());
    context.reset();
    ASSERT_TRUE(ended(*pid));
    EXPECT_EQ(0, told.calls);
}
