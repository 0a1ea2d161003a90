#include "terminal.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool error_output_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool output_shares_error_terminal()
{
    if (isatty(STDOUT_FILENO) != 1 || !error_output_is_terminal())
        return false;
    struct stat out = {}, err = {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return true;  // both terminals: sharing is the safe guess
    return out.st_rdev == err.st_rdev;
}

std::size_t terminal_columns()
{
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
