#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::FILE* open_file(const std::string& name, const char* mode)
{
    return std::fopen(name.c_str(), mode);
}

std::string replace_file(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? "" : error_text(errno);
}

void hide_file(const std::string&)
{
    // Its name's leading dot hides it.
}

long current_process_id()
{
    return static_cast<long>(getpid());
}

bool process_running(long process_id)
{
    // EPERM: it runs, as somebody else.
    return kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

std::string error_text(int error_number)
{
    return std::strerror(error_number);
}

void set_environment_default(const char* name, const char* value)
{
    setenv(name, value, 0);
}
