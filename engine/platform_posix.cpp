#include "platform.hpp"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::FILE* open_file(const std::string& name, const char* mode)
{
    return std::fopen(name.c_str(), mode);
}

std::string sync_file(const std::string& name)
{
    // Opened for writing: some systems sync only what a writer holds.
    const int file = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0)
        return error_text(errno);
    const bool synced = fsync(file) == 0;
    const int error_number = errno;
    close(file);
    return synced ? "" : error_text(error_number);
}

std::string sync_folder(const std::string& folder)
{
    // A folder that can't be opened for reading (write and search rights only) can't
    // be synced by anyone: its renames are as safe as the file system makes them.
    const int file = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0)
        return "";
    const bool synced = fsync(file) == 0;
    const int error_number = errno;
    close(file);
    // EINVAL, ENOTSUP: a file system without folder syncs; EROFS: nothing to write.
    if (synced || error_number == EINVAL || error_number == ENOTSUP || error_number == EOPNOTSUPP
        || error_number == EROFS || error_number == EBADF)
        return "";
    return error_text(error_number);
}

std::string replace_file(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? "" : error_text(errno);
}

NewNamePlacement put_under_new_name(const std::string& from, const std::string& to)
{
    int error = 0;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        error = errno;
#else
    error = EINVAL;
#endif
    // File systems without that rename (NFS, some FUSE ones): a link is made only where
    // the name is free.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
        error = link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (error == 0)
            unlink(from.c_str());
    }
    if (error == EEXIST)
        return {false, true, ""};
    if (error != 0)
        return {false, false, error_text(error)};
    return {true, false, ""};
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
    if (kill(static_cast<pid_t>(process_id), 0) != 0 && errno != EPERM)
        return false;
    // A process killed a moment ago still answers until its parent reaps it: its state,
    // the letter after the name in parentheses, is Z (zombie) or X (dead) till then.
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(process_id) + "/stat").c_str(), "r");
    if (!stat)
        return true;  // no /proc to ask: it answered, so it runs
    char text[512] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* name_end = std::strrchr(text, ')');
    if (got == 0 || !name_end || name_end[1] != ' ')
        return true;
    return name_end[2] != 'Z' && name_end[2] != 'X';
}

std::string error_text(int error_number)
{
    return std::strerror(error_number);
}

std::string error_text(const std::error_code& error)
{
    return error.message();
}

void set_environment_default(const char* name, const char* value)
{
    setenv(name, value, 0);
}
