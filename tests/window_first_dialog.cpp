// Where the first open-file dialog opens. Started from a terminal: the folder the
// shell stands in, so that a movie's bare name typed in the dialog is found there;
// otherwise, as before, the program's own folder, or Videos where it is installed.

#include "desktop_tools.hpp"
#include "movie_dialog.hpp"
#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Standard input and standard error of the test itself, each a terminal of its own or
// not, for as long as this object lives; then they are as they were.
class StandardStreams {
public:
    StandardStreams(bool input_terminal, bool error_terminal)
    {
        saved_input_ = dup(STDIN_FILENO);
        saved_error_ = dup(STDERR_FILENO);
        replace(STDIN_FILENO, input_terminal, O_RDONLY);
        replace(STDERR_FILENO, error_terminal, O_WRONLY);
    }
    ~StandardStreams()
    {
        dup2(saved_input_, STDIN_FILENO);
        dup2(saved_error_, STDERR_FILENO);
        for (int fd : {saved_input_, saved_error_, input_pty_[0], input_pty_[1], error_pty_[0], error_pty_[1]})
            if (fd >= 0)
                close(fd);
    }
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

private:
    // A pseudo-terminal's far end when `terminal`, else /dev/null.
    void replace(int stream, bool terminal, int mode)
    {
        int* pty = stream == STDIN_FILENO ? input_pty_ : error_pty_;
        int fd = -1;
        if (terminal && openpty(&pty[0], &pty[1], nullptr, nullptr, nullptr) == 0)
            fd = pty[1];
        else
            fd = open("/dev/null", mode);
        dup2(fd, stream);
        if (!terminal)
            close(fd);
    }

    int saved_input_ = -1, saved_error_ = -1;
    int input_pty_[2] = {-1, -1}, error_pty_[2] = {-1, -1};
};

// The current folder, `folder`, while this object lives.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : before_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before_); }

private:
    fs::path before_;
};

}  // namespace

// Either stream a terminal: the current folder. Neither: the rule of a program
// started from a menu, with the program's folder in a folder of its own or in the
// system's.
TEST(FirstDialog, FromATerminalItOpensInTheCurrentFolderElseWhereTheProgramIs)
{
    const ReachableWorkDir work("f");
    const std::string here = work.path() + "/movies", program = work.path() + "/unpacked";
    fs::create_directories(here);
    fs::create_directories(program);
    const std::string home = work.path() + "/home";
    fs::create_directories(home + "/Videos");
    const QByteArray saved_home = qgetenv("HOME"), saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home + "/.config"));
    const QString current = QString::fromStdString(fs::canonical(here).string());

    const struct {
        bool input_terminal, error_terminal;
        QString program_folder, expected;
    } cases[] = {
        {true, false, QString::fromStdString(program), current},
        {false, true, QString::fromStdString(program), current},
        {true, true, "/usr/bin", current},
        {false, false, QString::fromStdString(program), QString::fromStdString(program)},
        {false, false, "/usr/bin", QString::fromStdString(home + "/Videos")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input a terminal " << c.input_terminal << ", error "
                                        << c.error_terminal << ", program in " << c.program_folder.toStdString());
        QString folder;
        {
            const InFolder in(here);
            const StandardStreams streams(c.input_terminal, c.error_terminal);
            folder = first_dialog_folder(c.program_folder);
        }
        EXPECT_EQ(c.expected.toStdString(), folder.toStdString());
    }
    qputenv("HOME", saved_home);
    if (saved_config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved_config);
}

// The whole program, typed in a shell in the movies' folder: Ctrl+O, the movie's bare
// name typed in the dialog, Return; the run makes its outputs there.
TEST(FirstDialog, TheBuiltProgramFromATerminalFindsAMovieByItsBareName)
{
    const ReachableWorkDir work("t");
    const std::string dir = work.path();
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(40));
    const XvfbDisplay display;

    std::vector<std::string> argv = {VORNEL_PROGRAM};
    std::vector<std::string> env = child_environment(on_display(display.name()).env);
    const std::vector<char*> argv_list = exec_list(argv), envp = exec_list(env);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) == 0)
            execve(argv_list[0], argv_list.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // What the program writes to its terminal is read all along, so that it never waits.
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            pollfd fd = {terminal, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0)
                continue;
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, std::size_t(n));
        }
    });
    // Waits up to `seconds` for the program to end, then ends it; its exit status.
    const auto end = [&](int seconds) {
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < seconds * 10 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
        }
        reader.join();
        close(terminal);
        return status;
    };

    const unsigned long window = wait_for_window(display.name(), "Vornel");
    if (window == 0) {
        end(0);
        FAIL() << "no window; the terminal showed: " << shown;
    }
    xdotool(display.name(), {"windowfocus", "--sync", std::to_string(window)});
    xdotool(display.name(), {"key", "ctrl+o"});
    const unsigned long dialog = wait_for_window(display.name(), "Select movie file");
    if (dialog == 0) {
        end(0);
        FAIL() << "no dialog; the terminal showed: " << shown;
    }
    EXPECT_TRUE(enter_in_file_dialog(display.name(), dialog, "walk.avi"));
    // The video is put in place last: once it is there, both are.
    for (int i = 0; i < 300 && !fs::exists(dir + "/walk_vornel.mov"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(dir + "/walk_vornel.mov"));
    EXPECT_TRUE(fs::exists(dir + "/walk_vornel.jpg"));

    // Closed as a user closes it, the program ends, having told the terminal how it went.
    EXPECT_TRUE(request_window_close(display.name(), window));
    const int status = end(15);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(std::string::npos, shown.find("walk.avi: done")) << shown;
}

// Opened with movies ("Open with", --window): the dialog then opens where they were, as
// after a choice in the dialog itself; a movie's bare name typed there is found.
TEST(FirstDialog, AfterMoviesGivenToTheWindowItOpensWhereTheyWere)
{
    const ReachableWorkDir work("w");
    const std::string movies = work.path() + "/movies", elsewhere = work.path() + "/elsewhere";
    fs::create_directories(movies);
    fs::create_directories(elsewhere);
    write_lossless_movie(movies + "/walk.avi", moving_square_frames(40));
    write_lossless_movie(movies + "/other.avi", moving_square_frames(40));
    const XvfbDisplay display;
    const std::string x = display.name();
    ProgramOptions options = on_display(x);
    options.working_dir = elsewhere;
    auto program = std::async(std::launch::async, [&] { return run_program({"--window", movies + "/walk.avi"}, options); });
    const unsigned long window = wait_for_window(x, "Vornel");
    ASSERT_NE(0u, window);
    for (int i = 0; i < 600 && !fs::exists(movies + "/walk_vornel.mov"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Ctrl+O does nothing until the run is over: asked again until the dialog shows.
    std::string dialog;
    for (int attempt = 0; attempt < 300 && dialog.empty(); ++attempt) {
        xdotool(x, {"windowfocus", "--sync", std::to_string(window)});
        xdotool(x, {"key", "ctrl+o"});
        for (int look = 0; look < 10 && dialog.empty(); ++look) {
            const std::string found = xdotool(x, {"search", "--onlyvisible", "--name", "^Select movie file$"});
            if (found.find_first_of("0123456789") == 0)
                dialog = found.substr(0, found.find('\n'));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(enter_in_file_dialog(x, std::stoul(dialog), "other.avi"));
    for (int i = 0; i < 600 && !fs::exists(movies + "/other_vornel.mov"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(movies + "/other_vornel.mov"));
    EXPECT_FALSE(fs::exists(elsewhere + "/other_vornel.mov"));

    EXPECT_TRUE(request_window_close(x, window));
    const ProgramResult result = program.get();
    EXPECT_EQ(0, result.exit_status) << result.err;
}
