#include "process_start.hpp"

#include "platform.hpp"

#include <QGuiApplication>
#include <windows.h>

#include <shellapi.h>

std::vector<std::string> program_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> converted;
    for (int i = 1; i < count; ++i)
        converted.push_back(utf8_text(arguments[i]));
    LocalFree(arguments);
    return converted;
}

std::string program_path(char** argv)
{
    // The file itself: a shell's command line may name it as typed ("vornel", no folder).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return argv[0] ? argv[0] : "";
        if (length < path.size()) {
            path.resize(length);
            return utf8_text(path);
        }
        path.resize(path.size() * 2);
    }
}

void settle_console()
{
    // Alone on its console: Windows opened it for this program, not a shell the user typed in.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) {
        FreeConsole();
        return;
    }
    SetConsoleOutputCP(CP_UTF8);
    // The status line's "\r" and "\033[K" are understood by Windows 10's console once asked.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode))
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void use_screen_scaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Windows' own scales (125%, 150%) exactly, as its own programs draw them.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

const char* display_platforms()
{
    return nullptr;  // Windows always has its desktop
}

void hear_file_size_limits()
{
    // Windows has no file-size signal: a write past a limit fails on its own.
}
