#include "process_start.hpp"

#include <QGuiApplication>
#include <csignal>

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string program_path(char** argv)
{
    return argv[0] ? argv[0] : "";
}

void settle_console()
{
    // A terminal takes the bytes as they are.
}

void use_screen_scaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Whole factors only: X11 screens report physical sizes a little off 96 dpi, and a
    // factor of 1.04 would blur every line.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // Qt 5.15.15 (Debian 13) no longer takes the scale from the screen's physical
    // size on X11, as 5.15.8 (Debian 12) does; a user's own choice stands.
    if (!qEnvironmentVariableIsSet("QT_USE_PHYSICAL_DPI"))
        qputenv("QT_USE_PHYSICAL_DPI", "1");
}

const char* display_platforms()
{
    return "xcb;wayland;offscreen";
}

void hear_file_size_limits()
{
    // Past a file-size limit a write then fails with "File too large", which the run
    // reports, instead of the signal ending the program with a broken file.
    std::signal(SIGXFSZ, SIG_IGN);
}
