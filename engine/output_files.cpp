#include "output_files.hpp"

#include "run_failure.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

long current_process_id()
{
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

bool process_running(long process_id)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // EPERM: it runs, as somebody else.
    return kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
#endif
}

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

struct SplitPath {
    std::string folder;  // up to and including the last separator; may be empty
    std::string name;
    std::string extension;  // of the name, with its dot
};

SplitPath split(const std::string& path)
{
    std::size_t name_start = path.size();
    while (name_start > 0 && !is_separator(path[name_start - 1]))
        --name_start;
    SplitPath parts{path.substr(0, name_start), path.substr(name_start), ""};
    const std::size_t dot = parts.name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        parts.extension = parts.name.substr(dot);
    return parts;
}

std::string reason_of(int error_number)
{
    return std::strerror(error_number);
}

// Temporaries of `final_path` whose process has ended: left by a kill, a crash or a power cut.
void remove_abandoned_temporaries(const std::string& final_path)
{
    const SplitPath parts = split(final_path);
    const std::string prefix = "." + parts.name + ".";
    std::error_code ec;
    const fs::path folder = parts.folder.empty() ? fs::path(".") : fs::path(parts.folder);
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + parts.extension.size() || name.compare(0, prefix.size(), prefix) != 0
            || name.compare(name.size() - parts.extension.size(), parts.extension.size(), parts.extension) != 0)
            continue;
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - parts.extension.size());
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long process_id = std::stol(digits);
        if (process_id != current_process_id() && !process_running(process_id))
            abandoned.push_back(it->path());
    }
    for (const fs::path& path : abandoned)
        fs::remove(path, ec);
}

}  // namespace

std::string temporary_name(const std::string& final_path, long process_id)
{
    const SplitPath parts = split(final_path);
    return parts.folder + "." + parts.name + "." + std::to_string(process_id) + parts.extension;
}

PendingOutput::PendingOutput(std::string final_path)
    : final_(std::move(final_path)), temporary_(temporary_name(final_, current_process_id()))
{
    remove_abandoned_temporaries(final_);
    // "x": created new or not at all, so a link planted under this name is never followed.
    std::FILE* file = std::fopen(temporary_.c_str(), "wbx");
    if (!file && errno == EEXIST) {
        // Ours from an earlier run in this process, or a stray file under our name.
        std::error_code ec;
        fs::remove(temporary_, ec);
        file = std::fopen(temporary_.c_str(), "wbx");
    }
    if (!file) {
        const int error_number = errno;
        std::string folder = split(final_).folder;
        if (folder.size() > 1)
            folder.pop_back();  // "clips/" reads as "clips"; "/" stays
        throw RunFailure(final_ + ": cannot create it in " + (folder.empty() ? "." : folder) + ": "
                         + reason_of(error_number));
    }
    std::fclose(file);
}

PendingOutput::~PendingOutput()
{
    if (!in_place_) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

void PendingOutput::put_in_place()
{
    std::error_code ec;
    fs::rename(temporary_, final_, ec);
    if (ec)
        throw RunFailure(final_ + ": cannot put it in place: " + ec.message());
    in_place_ = true;
}

std::string PendingOutput::write_failure_reason() const
{
    // More than a block's slack, so a full disk shows itself; the temporary goes anyway.
    std::FILE* file = std::fopen(temporary_.c_str(), "ab");
    if (!file)
        return reason_of(errno);
    const std::vector<char> block(1 << 20);
    errno = 0;
    const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0;
    const int error_number = errno;
    std::fclose(file);
    return written || error_number == 0 ? "" : reason_of(error_number);
}
