#include "terminal.hpp"

#include <windows.h>

namespace {

// The console behind a standard handle, or none: a pipe or a file has no screen buffer.
bool console_info(DWORD which, CONSOLE_SCREEN_BUFFER_INFO& info)
{
    return GetConsoleScreenBufferInfo(GetStdHandle(which), &info) != 0;
}

}  // namespace

bool error_output_is_terminal()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return console_info(STD_ERROR_HANDLE, info);
}

bool output_shares_error_terminal()
{
    // Both on a console: a process has one console, so it is the same one.
    CONSOLE_SCREEN_BUFFER_INFO info;
    return console_info(STD_OUTPUT_HANDLE, info) && console_info(STD_ERROR_HANDLE, info);
}

std::size_t terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console_info(STD_ERROR_HANDLE, info) && info.srWindow.Right >= info.srWindow.Left)
        return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}
