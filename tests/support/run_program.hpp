#pragma once
// Runs the built vornel program as a user would, and collects what it printed.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramResult {
    int exit_status = -1;  // 128 + N when ended by signal N
    bool timed_out = false;  // killed at the time limit
    std::string out;       // standard output
    std::string err;       // standard error
};

struct ProgramOptions {
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string working_dir;  // empty: the test's own
    int timeout_seconds = 120;
    // Called whenever standard output grows, with the program's pid and all of its
    // output so far: lets a test act on a running program (a signal, a key press).
    // Standard output is a pipe of one page, so a program that prints one line per
    // frame can be at most a page or two of lines ahead of what this has seen.
    std::function<void(pid_t pid, const std::string& out)> on_output;
    // Called about five times a second while the program runs, printing or not.
    std::function<void(pid_t pid)> on_tick;
    // Standard output is a pipe that nobody reads: the first write meets SIGPIPE.
    bool stdout_closed = false;
    // A file-size limit in bytes for the program, with SIGXFSZ ignored, so that writes
    // past it fail with EFBIG as on a full disk; 0 for none.
    long file_size_limit = 0;
};

// Runs VORNEL_PROGRAM with `args`; by default without a display (DISPLAY and
// WAYLAND_DISPLAY removed) unless options.env says otherwise.
// Our environment with `changes` applied: a value sets a variable, nullopt removes it.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes);
// `words` as exec takes them: a pointer to each, then a null pointer. Made before fork,
// as a child of a threaded test may only make async-signal-safe calls.
std::vector<char*> exec_list(std::vector<std::string>& words);

ProgramResult run_program(const std::vector<std::string>& args, const ProgramOptions& options = {});

// The same, for another executable, looked up in PATH.
ProgramResult run_command(const std::vector<std::string>& argv, const ProgramOptions& options = {});
