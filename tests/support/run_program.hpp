#pragma once
// Runs the built vornel program as a user would, and collects what it printed.

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProgramResult {
    int exit_status = -1;  // 128 + N when ended by signal N
    std::string out;       // standard output
    std::string err;       // standard error
};

struct ProgramOptions {
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string working_dir;  // empty: the test's own
    int timeout_seconds = 120;
};

// Runs VORNEL_PROGRAM with `args`; by default without a display (DISPLAY and
// WAYLAND_DISPLAY removed) unless options.env says otherwise.
ProgramResult run_program(const std::vector<std::string>& args, const ProgramOptions& options = {});

// The same, for another executable.
ProgramResult run_command(const std::vector<std::string>& argv, const ProgramOptions& options = {});
