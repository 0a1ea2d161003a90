// One chooser a desktop session: starts that would open a chooser while one is open on
// the same display hand their movies to it and end at once; one on another display, or
// where the chooser left only its name behind or will not answer, opens its own.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "screen_text.hpp"
#include "session_chooser.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <QDir>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The windows named Vornel on `display` that show, each with its program's pid.
std::vector<std::string> chooser_pids(const std::string& display)
{
    std::istringstream found(xdotool(display, {"search", "--onlyvisible", "--name", "^Vornel$"}));
    std::vector<std::string> pids;
    for (std::string window; found >> window;)
        pids.push_back(xdotool(display, {"getwindowpid", window}));
    return pids;
}

// Waits a long while for `path` to appear; whether it did.
bool appears(const std::string& path)
{
    for (int i = 0; i < 900 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(path);
}

// A program of the test's own started with `args` on `display`, ended at the latest
// when the object goes.
class Start {
public:
    Start(const std::vector<std::string>& args, const std::string& display) : display_(display)
    {
        result_ = std::async(std::launch::async, [args, display] { return run_program(args, on_display(display)); });
    }
    ~Start()
    {
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            for (const std::string& pid : chooser_pids(display_))
                kill(std::stoi(pid), SIGKILL);
    }
    bool running() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; }
    ProgramResult result() { return result_.get(); }

private:
    std::string display_;
    std::future<ProgramResult> result_;
};

const QString short_failure = "Failed: short.avi\nonly 10 frames; a run needs at least 18 (a probe frame, 16 frames "
                              "for the background and one to compose)";

}  // namespace

// Three movies opened one by one, as Explorer starts "Open with" once for each: the
// later starts end at once with 0, the first's window runs them all, and its status
// is what they earned (the last failed); a bare start only brings that window forward.
TEST(OneChooser, LaterStartsOnTheDisplayHandTheirMoviesToTheOpenChooser)
{
    const ReachableWorkDir work("c");
    const std::string dir = work.path();
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(60));
    write_lossless_movie(dir + "/second.avi", moving_square_frames(40));
    write_lossless_movie(dir + "/short.avi", moving_square_frames(10));
    const XvfbDisplay display;
    const std::string x = display.name();

    Start first({"--window", dir + "/walk.avi"}, x);
    const unsigned long window = wait_for_window(x, "Vornel");
    ASSERT_NE(0u, window);
    for (const std::string movie : {"second.avi", "short.avi"}) {
        SCOPED_TRACE(movie);
        const ProgramResult later = run_program({"--window", dir + "/" + movie}, on_display(x));
        EXPECT_EQ(0, later.exit_status) << later.err;
        EXPECT_EQ("", later.out);
        EXPECT_EQ("", later.err);  // not a terminal: nothing to tell
    }
    const ProgramResult bare = run_program({}, on_display(x));
    EXPECT_EQ(0, bare.exit_status) << bare.err;

    EXPECT_TRUE(appears(dir + "/walk_vornel.mov"));
    EXPECT_TRUE(appears(dir + "/second_vornel.mov"));
    const QtOnDisplay qt(x);
    const cv::Mat failed = status_line_showing(short_failure, 500 - 2 * 8);
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        shown = shows(screenshot(x, dir + "/screen.png"), failed);
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shown) << "the last handed movie's failure never showed";
    EXPECT_EQ(1u, chooser_pids(x).size());
    EXPECT_FALSE(fs::exists(dir + "/short_vornel.mov"));

    ASSERT_TRUE(first.running());
    ASSERT_TRUE(request_window_close(x, window));
    const ProgramResult result = first.result();
    EXPECT_EQ(1, result.exit_status) << result.err;  // short.avi failed in its window
}

// Another display is another desktop: its start opens a chooser there and runs its movie.
TEST(OneChooser, AStartOnAnotherDisplayOpensItsOwn)
{
    const ReachableWorkDir work("d");
    const std::string dir = work.path();
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(40));
    const XvfbDisplay one, other;
    Start first({}, one.name());
    ASSERT_NE(0u, wait_for_window(one.name(), "Vornel"));
    Start second({"--window", dir + "/walk.avi"}, other.name());
    const unsigned long window = wait_for_window(other.name(), "Vornel");
    ASSERT_NE(0u, window);
    EXPECT_TRUE(appears(dir + "/walk_vornel.mov"));
    EXPECT_TRUE(second.running());
    ASSERT_TRUE(request_window_close(other.name(), window));
    EXPECT_EQ(0, second.result().exit_status);
    EXPECT_EQ(1u, chooser_pids(one.name()).size());
}

// The name left by a chooser that was killed, and a listener that never answers: the
// start opens its own chooser under that name, which a later start then finds.
TEST(OneChooser, ANameLeftBehindOrDeafIsTakenOver)
{
    const ReachableWorkDir work("s");
    const std::string dir = work.path();
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(40));
    write_lossless_movie(dir + "/second.avi", moving_square_frames(40));
    for (const bool answers_never : {false, true}) {
        SCOPED_TRACE(answers_never ? "a listener that never answers" : "a killed chooser's name");
        const XvfbDisplay display;
        const std::string x = display.name();
        fs::remove(dir + "/walk_vornel.mov");
        fs::remove(dir + "/second_vornel.mov");
        int deaf = -1;
        if (answers_never) {
            // The name's socket, listening, with nobody to accept what comes.
            qputenv("DISPLAY", QByteArray::fromStdString(x));
            const std::string name = SessionChooser::server_name().toStdString();
            const std::string path = QDir::isAbsolutePath(QString::fromStdString(name))
                                         ? name
                                         : QDir::tempPath().toStdString() + "/" + name;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            fs::remove(path);
            deaf = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_EQ(0, bind(deaf, reinterpret_cast<sockaddr*>(&address), sizeof address));
            ASSERT_EQ(0, listen(deaf, 8));
        } else {
            Start killed({}, x);
            ASSERT_NE(0u, wait_for_window(x, "Vornel"));
        }  // killed as the object goes, its name left behind

        Start own({"--window", dir + "/walk.avi"}, x);
        const unsigned long window = wait_for_window(x, "Vornel");
        ASSERT_NE(0u, window);
        EXPECT_TRUE(appears(dir + "/walk_vornel.mov"));
        const ProgramResult later = run_program({"--window", dir + "/second.avi"}, on_display(x));
        EXPECT_EQ(0, later.exit_status) << later.err;
        EXPECT_TRUE(appears(dir + "/second_vornel.mov"));
        EXPECT_EQ(1u, chooser_pids(x).size());
        ASSERT_TRUE(request_window_close(x, window));
        EXPECT_EQ(0, own.result().exit_status);
        if (deaf >= 0)
            close(deaf);
    }
}

// What comes over the socket is outside input: absolute paths in UTF-8 only, each
// whole, within limits; anything else is refused as a whole.
TEST(OneChooser, AHandOverCarriesAbsolutePathsAndNothingElse)
{
    const QByteArray nul(1, '\0');
    const struct {
        const char* what;
        QByteArray payload;
        bool taken;
        QStringList movies;
    } cases[] = {
        {"nothing: come forward", {}, true, {}},
        {"two paths", "/v/a b.mp4" + nul + "/v/\xc3\xa9t\xc3\xa9.avi" + nul, true, {"/v/a b.mp4", "/v/\u00e9t\u00e9.avi"}},
        {"a path made clean", "/v/../w//a.mp4" + nul, true, {"/w/a.mp4"}},
        {"a relative name", "a.mp4" + nul, false, {}},
        {"an option", "--help" + nul, false, {}},
        {"an empty name", "/v/a.mp4" + nul + nul, false, {}},
        {"no end mark", "/v/a.mp4", false, {}},
        {"not UTF-8", "/v/\xff.mp4" + nul, false, {}},
        {"a name too long", "/" + QByteArray(100000, 'a') + nul, false, {}},
        {"too many names", QByteArray("/a").append(nul).repeated(5000), false, {}},
        {"too long in all", QByteArray(2 << 20, 'a'), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList movies = {"left over"};
        EXPECT_EQ(c.taken, read_hand_over(c.payload, movies));
        if (c.taken) {
            EXPECT_EQ(c.movies, movies);
        }
    }
    // What a start sends is what the chooser reads.
    const QStringList sent = {"/v/a.mp4", "/w/b c.avi"};
    const QByteArray message = hand_over_message(sent);
    QStringList read;
    EXPECT_TRUE(read_hand_over(message.mid(8), read));
    EXPECT_EQ(sent, read);
    EXPECT_TRUE(message.startsWith("VRNL"));
}
