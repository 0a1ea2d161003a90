// The status line on a terminal, as a person at it sees it: below the latest
// progress line whenever one looks, and stepping aside for the progress lines only
// where they share its terminal. Pseudo-terminals for the bytes, tmux for the screen.

#include "run_program.hpp"
#include "test_movies.hpp"
#include "xvfb_display.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* clear_line = "\r\033[K";

// Where standard output goes while standard error is the test's terminal.
enum class Output { same_terminal, file, other_terminal };

struct TerminalRun {
    std::string shown;  // what standard error's terminal received
    std::string out;    // standard output, wherever it went
};

// Runs the program on `movie` without a display, standard error on a pseudo-terminal.
TerminalRun run_on_terminal(const std::string& movie, Output output)
{
    std::vector<char*> argv = {const_cast<char*>(VORNEL_PROGRAM), const_cast<char*>(movie.c_str()), nullptr};
    std::vector<std::string> env = child_environment({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::vector<char*> envp = exec_list(env);

    const std::string out_path = movie + ".out";
    int out_fd = -1, other_master = -1;
    if (output == Output::file)
        out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output == Output::other_terminal)
        openpty(&other_master, &out_fd, nullptr, nullptr, nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (out_fd >= 0)
            dup2(out_fd, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out_fd >= 0)
        close(out_fd);

    TerminalRun run;
    // Both terminals are read as the program writes, so that neither fills up.
    std::vector<pollfd> fds = {{terminal, POLLIN, 0}};
    if (other_master >= 0)
        fds.push_back({other_master, POLLIN, 0});
    char buffer[4096];
    while (fds.front().fd >= 0) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.shown : run.out).append(buffer, std::size_t(n));
            else if (!(n < 0 && errno == EINTR))
                fds[i].fd = -1;  // EIO once the program has gone
        }
    }
    close(terminal);
    if (other_master >= 0)
        close(other_master);
    waitpid(pid, nullptr, 0);
    if (output == Output::file) {
        run.out = read_file(out_path);
        fs::remove(out_path);
    }
    return run;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// Every progress line is followed at once by the status line drawn again below it,
// where the two share a terminal; elsewhere the status line is never taken down for
// them. The progress lines themselves are the same wherever they go.
TEST(TerminalStatusLine, ComesBackRightAfterEachProgressLineAndStepsAsideOnlyForItsOwnTerminal)
{
    const std::string dir = fresh_work_dir("cli_terminal_status");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(60));
    const ExpectedRun expected = expected_run(read_movie(dir + "/walk.avi"));
    const std::vector<std::string> progress_lines = lines_of(expected.out);
    ASSERT_GE(progress_lines.size(), 40u);

    const struct {
        const char* name;
        Output output;
    } cases[] = {
        {"standard output on the same terminal", Output::same_terminal},
        {"standard output to a file", Output::file},
        {"standard output on another terminal", Output::other_terminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalRun run = run_on_terminal(dir + "/walk.avi", c.output);
        if (c.output == Output::same_terminal) {
            // Each progress line comes on a cleared line (a terminal ends it with \r\n),
            // and the status line straight after it.
            std::size_t from = 0;
            for (const std::string& line : progress_lines) {
                const std::string shown_line = clear_line + line + "\r\n";
                const std::size_t at = run.shown.find(shown_line, from);
                ASSERT_NE(std::string::npos, at) << line;
                from = at + shown_line.size();
                EXPECT_EQ("\rwalk.avi  ", run.shown.substr(from, 11)) << "after " << line;
            }
        } else {
            // Redrawn in place, and taken down only for the program's own messages (the
            // note that there is no display, the summary), never for a progress line.
            for (std::size_t at = run.shown.find(clear_line); at != std::string::npos;
                 at = run.shown.find(clear_line, at + 1))
                EXPECT_EQ("vornel: ", run.shown.substr(at + 4, 8));
            EXPECT_EQ(2u, count_of(run.shown, clear_line)) << run.shown;
            EXPECT_GE(count_of(run.shown, "\rwalk.avi  "), 1u);
            std::string out = run.out;
            if (c.output == Output::other_terminal)
                out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
            EXPECT_EQ(expected.out, out);
        }
        EXPECT_NE(std::string::npos, run.shown.find("vornel: wrote " + dir + "/walk_vornel.mov"));
    }
}

namespace {

// A tmux server of the test's own, with one pane of 100 × 20 running a command.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& command)
        : socket_("vornel-test-" + std::to_string(getpid()) + "-" + std::to_string(++panes_made))
    {
        // The pane stays once its program ends, however soon: the option is the
        // server's before the session exists.
        tmux({"start-server", ";", "set-option", "-g", "remain-on-exit", "on", ";", "new-session", "-d", "-x", "100",
              "-y", "20", "-s", "run", command});
    }
    ~TmuxPane() { tmux({"kill-server"}); }

    // The program's process number; 0 where tmux can't tell (it has no such pane).
    pid_t pid() const
    {
        const std::string number = tmux({"display-message", "-p", "-t", "run", "#{pane_pid}"});
        return number.find_first_of("0123456789") == 0 ? std::stoi(number) : 0;
    }
    bool ended() const { return tmux({"display-message", "-p", "-t", "run", "#{pane_dead}"}) == "1\n"; }

    // The screen's lines, without the empty ones below the last written.
    std::vector<std::string> screen() const
    {
        std::vector<std::string> lines = lines_of(tmux({"capture-pane", "-p", "-t", "run"}));
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
            lines.pop_back();
        return lines;
    }

private:
    std::string tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return run_command(args).out;
    }

    static inline int panes_made = 0;
    std::string socket_;
};

// The first child of process `shell`, once it has one; 0 where none came within 30 s.
pid_t child_of(pid_t shell)
{
    const std::string children = "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
    for (int attempt = 0; shell > 0 && attempt < 3000; ++attempt) {
        std::ifstream file(children);
        pid_t child = 0;
        if (file >> child && child > 0)
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Waits until every thread of process `pid` has stopped; false after 10 s.
bool all_stopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        bool stopped = true;
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            std::ifstream file(task.path() / "stat");
            std::string line;
            std::getline(file, line);
            const std::size_t after_name = line.rfind(')');
            if (after_name == std::string::npos || line.size() < after_name + 3 || line[after_name + 2] != 'T')
                stopped = false;
        }
        if (stopped && !error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether a thread of process `pid` waits inside a write to its standard output or
// error, for room in the terminal.
bool held_in_terminal_write(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "syscall");
        long number = -1;
        std::string fd;
        if (file >> number >> fd && (number == SYS_write || number == SYS_writev) && (fd == "0x1" || fd == "0x2"))
            return true;
    }
    return false;
}

}  // namespace

// Looked at any moment of a run (the run paused there), the terminal's last line is
// the status line, whether the progress lines share the screen or go elsewhere.
TEST(TerminalStatusLine, StandsOnTheBottomLineWheneverOneLooks)
{
    const XvfbDisplay display;  // as most run it: the preview shows beside the terminal
    const std::string dir = fresh_work_dir("cli_terminal_tmux");
    // Played without end, so that no machine's speed ends the run before the looks are
    // done; Ctrl+C ends it then.
    // Large enough that composing a frame costs more than the terminal takes to show its line.
    write_moving_square_movie(dir + "/loop.avi", 200, {192, 144}, 17, 2, Coding::fast);
    const struct {
        const char* name;
        const char* redirect;
    } cases[] = {{"progress lines on the screen", ""}, {"progress lines to /dev/null", " > /dev/null"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EndlessMovie endless(dir + "/loop.avi", dir + "/walk.avi");
        // The program runs under the pane's shell, not as tmux's own child: tmux continues
        // a child of its own as soon as it stops, which would leave nothing to look at.
        TmuxPane pane("env DISPLAY=" + display.name() + " " + VORNEL_PROGRAM + " " + dir + "/walk.avi" + c.redirect
                      + "; exit $?");
        const pid_t pid = child_of(pane.pid());
        ASSERT_GT(pid, 0) << "the pane's shell started no program";
        const auto ends_in_status = [](const std::vector<std::string>& lines) {
            return !lines.empty() && lines.back().rfind("walk.avi  ", 0) == 0;
        };
        // Once the run is under way and has kept a frame or two.
        bool started = false;
        for (int attempt = 0; attempt < 3000 && !started && !pane.ended(); ++attempt) {
            const std::vector<std::string> lines = pane.screen();
            started = ends_in_status(lines) && lines.back().find("kept 0 ") == std::string::npos;
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(started);
        int samples = 0, seen = 0;
        std::string missed;
        for (int attempt = 0; attempt < 5000 && samples < 8 && !pane.ended(); ++attempt) {
            if (kill(pid, SIGSTOP) != 0 || !all_stopped(pid))
                break;
            // A terminal that fell behind (a busy machine, a flood of lines) holds a write
            // halfway: that moment is the terminal's, not the program's.
            if (held_in_terminal_write(pid)) {
                kill(pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                continue;
            }
            // What the program wrote before it stopped has reached tmux's screen once the
            // screen stays the same.
            std::vector<std::string> shown = pane.screen();
            for (int look = 0; look < 500; ++look) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::vector<std::string> again = pane.screen();
                if (again == shown)
                    break;
                shown = std::move(again);
            }
            ++samples;
            if (ends_in_status(shown))
                ++seen;
            else if (!shown.empty())
                missed = shown.back();
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(37));
        }
        EXPECT_FALSE(pane.ended()) << "the run ended before it was looked at 8 times";
        ASSERT_EQ(8, samples);
        // The line is taken down, passed by a progress line and drawn again in one write:
        // no pause lands between them.
        EXPECT_EQ(seen, samples) << "last line instead: " << missed;
        kill(pid, SIGINT);
        for (int attempt = 0; attempt < 3000 && !pane.ended(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(pane.ended());
    }
}
