#include "platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <process.h>
#include <windows.h>

std::wstring wide_text(std::string_view text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring converted(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length);
    return converted;
}

std::string utf8_text(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length,
                            nullptr, nullptr);
    return converted;
}

namespace {

// `message` with FormatMessage's insert sequences filled: "%1" to "%99" (with any
// "!format!") by `subject`, the escapes by what they stand for, and its lines joined
// into one.
std::string with_inserts_filled(const std::string& message, std::string_view subject)
{
    std::string filled;
    for (std::size_t at = 0; at < message.size(); ++at) {
        const char c = message[at];
        if (c == '\r' || c == '\n') {
            if (!filled.empty() && filled.back() != ' ')
                filled += ' ';
            continue;
        }
        if (c != '%' || at + 1 == message.size()) {
            filled += c;
            continue;
        }
        const char next = message[++at];
        if (next >= '1' && next <= '9') {
            while (at + 1 < message.size() && message[at + 1] >= '0' && message[at + 1] <= '9')
                ++at;
            if (at + 1 < message.size() && message[at + 1] == '!') {
                const std::size_t end = message.find('!', at + 2);
                if (end != std::string::npos)
                    at = end;
            }
            // A message that begins with the insert begins a sentence with it.
            std::string insert(subject);
            if (filled.empty() && !insert.empty() && insert[0] >= 'a' && insert[0] <= 'z')
                insert[0] = static_cast<char>(insert[0] - 'a' + 'A');
            filled += insert;
        } else if (next == '0') {
            break;  // the message ends here, without a line end
        } else if (next == 'n' || next == 't') {
            if (!filled.empty() && filled.back() != ' ')
                filled += ' ';
        } else if (next != 'r') {
            filled += next;  // "%%", "%.", "%!", "% ": the character itself
        }
    }
    return filled;
}

// The Win32 error that a C library error number stands for, or 0 where none does: the
// C library's own numbers are the Win32 errors it was given, mapped down.
DWORD windows_error_of(int error_number)
{
    switch (error_number) {
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EBUSY: return ERROR_BUSY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return 0;
    }
}

}  // namespace

std::string windows_error_text(unsigned long error, std::string_view subject)
{
    // Inserts are left for us to fill: given none, FormatMessage would read arguments
    // that aren't there.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? with_inserts_filled(utf8_text(std::wstring_view(text, length)), subject)
                                 : "system error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::FILE* open_file(const std::string& name, const char* mode)
{
    // msvcrt has no "x" mode: an exclusive create goes through CreateFileW's CREATE_NEW.
    if (std::strchr(mode, 'x')) {
        const HANDLE file = CreateFileW(wide_text(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                    : error == ERROR_ACCESS_DENIED                               ? EACCES
                    : error == ERROR_PATH_NOT_FOUND                              ? ENOENT
                    : error == ERROR_DISK_FULL                                   ? ENOSPC
                                                                                 : EIO;
            return nullptr;
        }
        CloseHandle(file);
        std::string rest;
        for (const char* c = mode; *c; ++c)
            if (*c != 'x')
                rest += *c;
        return _wfopen(wide_text(name).c_str(), wide_text(rest).c_str());
    }
    std::FILE* file = _wfopen(wide_text(name).c_str(), wide_text(mode).c_str());
    // Windows refuses to create a hidden file anew: it is opened and emptied instead.
    const DWORD attributes = GetFileAttributesW(wide_text(name).c_str());
    if (!file && mode[0] == 'w' && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
        file = _wfopen(wide_text(name).c_str(), std::strchr(mode, 'b') ? L"r+b" : L"r+");
        if (file && _chsize(_fileno(file), 0) != 0) {
            std::fclose(file);
            file = nullptr;
        }
    }
    return file;
}

void hide_file(const std::string& name)
{
    const DWORD attributes = GetFileAttributesW(wide_text(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(wide_text(name).c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

std::string sync_file(const std::string& name)
{
    // Any handle that may write will do: FlushFileBuffers writes out all of the file's
    // cached data, whoever wrote it. Shared, so that it works beside a reader.
    const HANDLE file = CreateFileW(wide_text(name).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return windows_error_text(GetLastError());
    const bool flushed = FlushFileBuffers(file);
    const DWORD error = flushed ? 0 : GetLastError();
    CloseHandle(file);
    return flushed ? "" : windows_error_text(error);
}

std::string sync_folder(const std::string&)
{
    // replace_file's and put_under_new_name's MOVEFILE_WRITE_THROUGH returns only once
    // the rename is on the disk.
    return "";
}

std::string replace_file(const std::string& from, const std::string& to)
{
    // The temporary was hidden; what it becomes is not.
    const DWORD attributes = GetFileAttributesW(wide_text(from).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(wide_text(from).c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    // Fails while another program holds `to` open; its words say so.
    if (MoveFileExW(wide_text(from).c_str(), wide_text(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return "";
    return windows_error_text(GetLastError());
}

NewNamePlacement put_under_new_name(const std::string& from, const std::string& to)
{
    const std::wstring wide_from = wide_text(from);
    const std::wstring wide_to = wide_text(to);
    // The temporary was hidden; what it becomes is not.
    const DWORD attributes = GetFileAttributesW(wide_from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(wide_from.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    // Without MOVEFILE_REPLACE_EXISTING, the move fails where `to` names anything.
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH))
        return {true, false, ""};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return {false, true, ""};
    return {false, false, windows_error_text(error)};
}

long current_process_id()
{
    return static_cast<long>(_getpid());
}

bool process_running(long process_id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::string error_text(int error_number)
{
    const DWORD error = windows_error_of(error_number);
    return error ? windows_error_text(error) : std::strerror(error_number);
}

std::string error_text(const std::error_code& error)
{
    // The library's Win32 errors come in the system category, its errno values in the
    // generic one; both are said as Windows says them.
    if (error.category() == std::system_category())
        return windows_error_text(static_cast<unsigned long>(error.value()));
    if (error.category() == std::generic_category())
        return error_text(error.value());
    return error.message();
}

void set_environment_default(const char* name, const char* value)
{
    if (!std::getenv(name))
        _putenv_s(name, value);
}
