/*
 * Answers questions about the terminal by asking the system about the standard descriptors afresh,
 * keeping no state between calls, and writes output straight to the descriptor, past stdio's
 * buffer.
 */
#include "terminal.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool error_output_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool started_from_terminal()
{
    return isatty(STDIN_FILENO) == 1 || error_output_is_terminal();
}

bool terminal_draws_in_place()
{
    return true;
}

bool output_shares_error_terminal()
{
    if (isatty(STDOUT_FILENO) != 1 || !error_output_is_terminal())
        return false;
    struct stat out = {}, err = {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return true;  // both terminals: sharing is the safe guess
    // st_rdev names the terminal device itself, so descriptors opened separately on one terminal
    // still match.
    return out.st_rdev == err.st_rdev;
}

bool write_output_at_once(const std::string& text)
{
    // write() bypasses stdio's buffer; unflushed, earlier printed text would come out after this.
    std::fflush(stdout);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno != EPIPE;  // only a closed reader ends the run
        // A write may take only part: 60 of 100 bytes leaves 40 for the next turn.
        done += std::size_t(wrote);
    }
    return true;
}

std::size_t terminal_columns()
{
    winsize size = {};
    // A terminal may report zero columns; TerminalStatus subtracts one from the unsigned result,
    // which would wrap.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
