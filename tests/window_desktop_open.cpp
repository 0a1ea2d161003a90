// Play video, Open image and Show in folder hand the file to the desktop's opener,
// xdg-open: here a script of the test's own on PATH, run by Qt on an Xvfb display.
// What the opener says and how it ends reaches the window; the window never waits.
// Show in folder first asks the file manager, on a private session bus where the test
// itself answers as org.freedesktop.FileManager1, to show the file selected.

#include "desktop_open.hpp"
#include "screen_text.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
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

// A session bus of the test's own: a dbus-daemon that lives as long as this object,
// with no services it could start, so that only what the test registers answers.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        // Where the daemon looks for services to start: an empty folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(no_services_.path()));
        environment.insert("XDG_DATA_DIRS", QString::fromStdString(no_services_.path()));
        daemon_.setProcessEnvironment(environment);
        daemon_.start("dbus-daemon", {"--session", "--print-address", "--nofork"});
        while (address_.isEmpty() && daemon_.waitForReadyRead(20000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    // Empty if the daemon didn't start.
    const QString& address() const { return address_; }

private:
    const ReachableWorkDir no_services_{"bus"};
    QProcess daemon_;
    QString address_;
};

// Stands in for the desktop's file manager on the bus at `address`, on a connection of
// its own, so that the program's calls reach it through the bus daemon.
class FileManagerStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    enum class Answer { shown, refused, held };

    explicit FileManagerStandIn(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("file-manager-stand-in")))
    {
        bus_.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots);
        registered_ = bus_.registerService("org.freedesktop.FileManager1");
    }
    ~FileManagerStandIn() override
    {
        bus_.unregisterService("org.freedesktop.FileManager1");
        bus_.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus(bus_.name());
    }
    bool registered() const { return registered_; }

    Answer answer = Answer::shown;
    std::vector<QStringList> asked;  // each call's URIs
    std::vector<QString> startup_ids;

    // Sends the answer held back: a success, or a refusal.
    void release(bool refused = false)
    {
        bus_.send(refused ? held_.createErrorReply(QDBusError::Failed, "the stand-in refuses") : held_.createReply());
    }

public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id)
    {
        asked.push_back(uris);
        startup_ids.push_back(startup_id);
        if (answer == Answer::refused)
            sendErrorReply(QDBusError::Failed, "the stand-in refuses");
        if (answer == Answer::held) {
            setDelayedReply(true);
            held_ = message();
        }
    }

private:
    QDBusConnection bus_;
    QDBusMessage held_;
    bool registered_ = false;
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
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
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

    // A video in a folder whose name has spaces and letters beyond ASCII, as folders of
    // movies often do.
    QString far_video() const
    {
        const std::string folder = dir_ + "/Ñandú 動画 [1]";
        fs::create_directories(folder);
        const std::string file = folder + "/my walk_vornel.mov";
        if (!fs::exists(file))
            write_file(file, "a video");
        return QString::fromStdString(file);
    }

    // Handles the window's events until the file manager has been asked once; false
    // if it isn't within 20 s.
    static bool asked(const FileManagerStandIn& file_manager)
    {
        QElapsedTimer clock;
        clock.start();
        while (file_manager.asked.empty() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return file_manager.asked.size() == 1;
    }

    // What the opener was asked, a line each time.
    std::string opener_log() const
    {
        return fs::exists(dir_ + "/log") ? read_file(dir_ + "/log") : "";
    }
    void logging_opener()
    {
        opener("printf '%s\\n' \"$1\" >> '" + dir_ + "/log'\n");
    }

    const ReachableWorkDir work_{"d"};
    const std::string dir_ = work_.path();
    const std::string bin_ = dir_ + "/bin", temporary_ = dir_ + "/tmp";
    static inline PrivateSessionBus* bus_ = nullptr;

public:
    static void SetUpTestSuite()
    {
        QtSuiteOnXvfb::SetUpTestSuite();
        bus_ = new PrivateSessionBus;
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
        QtSuiteOnXvfb::TearDownTestSuite();
    }

    QByteArray path_, tmpdir_;
};


}  // namespace

// Show in folder asks the file manager on the session bus to show the video, selected:
// its file:// URI, percent-encoded as file managers parse it. The call returns before
// any answer (the stand-in answers on this very thread), the window goes on while the
// file manager takes its time, and nothing is opened besides.
TEST_F(DesktopOpen, ShowInFolderAsksTheFileManagerToShowTheVideoSelectedWithoutWaitingForIt)
{
    ASSERT_FALSE(bus_->address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
    logging_opener();
    FileManagerStandIn file_manager(bus_->address());
    ASSERT_TRUE(file_manager.registered());
    file_manager.answer = FileManagerStandIn::Answer::held;

    QObject context;
    Told told;
    const QString video = far_video();
    show_file_in_folder(video, &context, recorder(told));
    EXPECT_TRUE(file_manager.asked.empty());
    ASSERT_TRUE(asked(file_manager));
    ASSERT_EQ(1, file_manager.asked[0].size());
    const QString uri = file_manager.asked[0][0];
    EXPECT_EQ(video.toStdString(), QUrl(uri).toLocalFile().toStdString()) << uri.toStdString();
    EXPECT_TRUE(uri.startsWith("file:///")) << uri.toStdString();
    EXPECT_FALSE(uri.contains(' ') || uri.contains(QString::fromUtf8("Ñ"))) << uri.toStdString();
    EXPECT_EQ("", file_manager.startup_ids[0].toStdString());
    handle_events_for(200);  // the file manager still hasn't answered
    EXPECT_EQ(0, told.calls);
    file_manager.release();

    // Answers come in order: the second call's refusal, and the folder opened for it,
    // come only after the first call's answer has been taken. Had the first been
    // taken for a failure, the folder would have been opened twice.
    file_manager.answer = FileManagerStandIn::Answer::refused;
    show_file_in_folder(video, &context, recorder(told));
    const std::optional<pid_t> pid = started();
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(ended(*pid));
    EXPECT_EQ(2u, file_manager.asked.size());
    EXPECT_EQ(QFileInfo(video).absolutePath().toStdString() + "\n", opener_log());
    EXPECT_EQ(0, told.calls);
}

// A window closed before the file manager refused is told nothing, and no folder is
// opened for it.
TEST_F(DesktopOpen, ShowInFolderForAWindowGoneOpensNothing)
{
    ASSERT_FALSE(bus_->address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
    logging_opener();
    FileManagerStandIn file_manager(bus_->address());
    ASSERT_TRUE(file_manager.registered());
    file_manager.answer = FileManagerStandIn::Answer::held;
    const QString video = far_video();
    Told told;
    auto gone = std::make_unique<QObject>();
    show_file_in_folder(video, gone.get(), recorder(told));
    ASSERT_TRUE(asked(file_manager));
    gone.reset();
    file_manager.release(true);

    // As above, a second call's folder comes after the first call's answer was taken.
    file_manager.answer = FileManagerStandIn::Answer::refused;
    QObject context;
    show_file_in_folder(video, &context, recorder(told));
    const std::optional<pid_t> pid = started();
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(ended(*pid));
    EXPECT_EQ(2u, file_manager.asked.size());
    EXPECT_EQ(QFileInfo(video).absolutePath().toStdString() + "\n", opener_log());
    EXPECT_EQ(0, told.calls);
}

// Where nobody shows the file (no session bus, no file manager on it, one that
// refuses), the folder is opened as Open image opens the image, and an opener's
// failure is told as there; a window gone meanwhile is told nothing and opens nothing.
TEST_F(DesktopOpen, ShowInFolderOpensTheFolderWhereNoFileManagerShowsTheFile)
{
    ASSERT_FALSE(bus_->address().isEmpty());
    const struct {
        const char* name;
        bool bus;
        std::optional<FileManagerStandIn::Answer> file_manager;
    } cases[] = {
        {"no session bus", false, std::nullopt},
        {"no file manager on the bus", true, std::nullopt},
        {"the file manager refuses", true, FileManagerStandIn::Answer::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::optional<FileManagerStandIn> file_manager;
        if (c.file_manager) {
            file_manager.emplace(bus_->address());
            ASSERT_TRUE(file_manager->registered());
            file_manager->answer = *c.file_manager;
        }
        const QString video = far_video();
        const std::string folder = QFileInfo(video).absolutePath().toStdString();

        // Opened, and nothing told.
        fs::remove(dir_ + "/pid");
        fs::remove(dir_ + "/log");
        logging_opener();
        QObject context;
        Told told;
        show_file_in_folder(video, &context, recorder(told));
        std::optional<pid_t> pid = started();
        ASSERT_TRUE(pid.has_value());
        ASSERT_TRUE(ended(*pid));
        EXPECT_EQ(folder + "\n", opener_log());
        EXPECT_EQ(0, told.calls);
        if (file_manager) {
            EXPECT_EQ(1u, file_manager->asked.size());
        }

        // The opener fails: told, with its words.
        fs::remove(dir_ + "/pid");
        opener("echo 'no method available' >&2\nexit 3\n");
        show_file_in_folder(video, &context, recorder(told));
        pid = started();
        ASSERT_TRUE(pid.has_value());
        ASSERT_TRUE(ended(*pid));
        EXPECT_EQ(1, told.calls);
        EXPECT_EQ("no method available", told.reason.toStdString());
        EXPECT_EQ(folder, read_file(dir_ + "/asked"));
    }
}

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

#include "window_desktop_open.moc"
