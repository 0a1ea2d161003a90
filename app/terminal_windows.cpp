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

bool started_from_terminal()
{
    // A console's input has no screen buffer; its mode tells it from a pipe, a file or NUL.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 || error_output_is_terminal();
}

bool terminal_draws_in_place()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool output_shares_error_terminal()
{
    // Both on a console: a process has one console, so it is the same one.
    CONSOLE_SCREEN_BUFFER_INFO info;
    return console_info(STD_OUTPUT_HANDLE, info) && console_info(STD_ERROR_HANDLE, info);
}

bool write_output_at_once(const std::string& text)
{
    std::fflush(stdout);
    DWORD wrote = 0;
    if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &wrote, nullptr))
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE;  // only a closed reader ends the run
}

std::size_t terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console_info(STD_ERROR_HANDLE, info) && info.srWindow.Right >= info.srWindow.Left)
        return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}
