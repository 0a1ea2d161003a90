/*
 * Runs a child process and collects its output, exit status and whether it ran out of time.
 * run_program adds the headless defaults and leaves the rest to run_command, which prepares
 * arguments and environment, forks, and then polls both pipes in the parent. That loop ends when
 * both streams have closed or the deadline passes, not when the child exits, so a descendant that
 * keeps a pipe open prolongs it. Callbacks run inside the loop, on the caller's thread, and hold
 * up reading while they work.
 */
#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Made before fork since the test process has threads and a forked child may only
// call async-signal-safe functions.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Compares the whole name before "=", so a change to DISPLAY drops "DISPLAY=:0" but not
        // "DISPLAY_X=1". Dropping the old entry first keeps a name from appearing twice.
        if (!changes.count(text.substr(0, text.find('='))))
            env.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

// The pointers lead into the strings themselves, so `words` must outlive the result and stay
// unchanged.
std::vector<char*> exec_list(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

namespace {

// Makes one read of at most 4096 bytes, after poll has reported the pipe ready. Zero bytes means
// end of file; an interrupted read leaves the stream open for the next round.
void drain(int fd, std::string& into, bool& open)
{
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

}  // namespace

ProgramResult run_command(const std::vector<std::string>& argv, const ProgramOptions& options)
{
    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so that a program started meanwhile by another thread doesn't
    // hold these pipes open; dup2 below clears the flag on the copies the child keeps.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A small pipe keeps a chatty program close behind the reader (see on_output).
    fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    // Closed before the fork, so the child doesn't inherit a read end that would keep its own
    // writes from failing.
    if (options.stdout_closed)
        close(out_pipe[0]);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = child_environment(options.env);
    const std::vector<char*> envp = exec_list(env);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (!options.stdout_closed)
            close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // Failed preparation exits with 126 and a failed exec with 127; the caller sees both as
        // ordinary exit statuses.
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit > 0) {
            const rlimit limit = {rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
            // An ignored signal stays ignored across exec, so this reaches the program itself.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent's write ends must go, or the reads would never meet end of file and each run
    // would last until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramResult result;
    bool out_open = !options.stdout_closed, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    auto next_tick = std::chrono::steady_clock::now();
    while (out_open || err_open) {
        // poll skips a descriptor of -1, which is how a finished stream drops out.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The first tick comes at once; the 200 ms limit on poll keeps later ones coming while the
        // program is silent.
        if (options.on_tick && std::chrono::steady_clock::now() >= next_tick) {
            options.on_tick(pid);
            next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        if (poll(fds, 2, 200) <= 0)
            continue;
        // A closed pipe may report POLLHUP without POLLIN, and drain has to run then too, to see
        // the end of file.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
            const std::size_t before = result.out.size();
            drain(out_pipe[0], result.out, out_open);
            if (options.on_output && result.out.size() > before)
                options.on_output(pid, result.out);
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
            drain(err_pipe[0], result.err, err_open);
    }
    if (!options.stdout_closed)
        close(out_pipe[0]);
    close(err_pipe[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline by SIGKILL, signal 9, gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProgramResult run_program(const std::vector<std::string>& args, const ProgramOptions& options)
{
    ProgramOptions headless = options;
    // try_emplace leaves an existing entry alone, so a DISPLAY chosen by the caller, as in
    // on_display, wins over the removal.
    headless.env.try_emplace("DISPLAY", std::nullopt);
    headless.env.try_emplace("WAYLAND_DISPLAY", std::nullopt);
    std::vector<std::string> argv = {VORNEL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, headless);
}
