#include "process_start.hpp"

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

const char* display_platforms()
{
    return "xcb;wayland;offscreen";
}
