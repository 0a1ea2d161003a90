#include "desktop_open.hpp"

#include "platform.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <objbase.h>
#include <shellapi.h>
#include <thread>
#include <windows.h>

namespace {

// How long a quitting program waits for the shell to finish opening a file.
constexpr DWORD quit_wait_ms = 10000;

// One file handed to the shell on a thread of its own: the shell may take its time or
// wait on the window's own thread (seen under Wine). The request lives on the thread
// that asked, which alone looks at `context`, and goes only once its thread has ended:
// so the thread always has a live object to report to, and never outlives the program.
class ShellRequest : public QObject {
public:
    ShellRequest(QObject* context, std::function<void(const QString&)> failed)
        : receiver_(context), watched_(context != nullptr), failed_(std::move(failed)),
          ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    ~ShellRequest() override
    {
        if (worker_.joinable())
            worker_.join();
        CloseHandle(ended_);
    }

    void start(const QString& path)
    {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        worker_ = std::thread([this, native] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            SHELLEXECUTEINFOW info = {};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
            info.lpVerb = L"open";
            info.lpFile = native.c_str();
            info.nShow = SW_SHOWNORMAL;
            const DWORD error = ShellExecuteExW(&info) ? 0 : GetLastError();
            CoUninitialize();
            // Handled on the asking thread, unless the program quits first.
            QMetaObject::invokeMethod(this, [this, error] { finish(error); }, Qt::QueuedConnection);
            SetEvent(ended_);
        });
        if (qApp)
            connect(qApp, &QCoreApplication::aboutToQuit, this, &ShellRequest::wait_at_quit);
    }

private:
    void finish(DWORD error)
    {
        // The words of an error such as a broken program ("Bad EXE format for %1") name
        // the one the desktop has for the file.
        if (error != 0 && (receiver_ || !watched_))
            failed_(QString::fromStdString(windows_error_text(error, "its program")));
        deleteLater();
    }

    // The shell may be sending this thread messages as it opens the file: they are
    // handled while the thread is waited for, as long as a person would wait.
    void wait_at_quit()
    {
        const ULONGLONG deadline = GetTickCount64() + quit_wait_ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                break;
            const DWORD woke = MsgWaitForMultipleObjects(1, &ended_, FALSE, DWORD(deadline - now), QS_SENDMESSAGE);
            if (woke == WAIT_OBJECT_0) {
                worker_.join();
                return;
            }
            if (woke != WAIT_OBJECT_0 + 1)
                break;
            MSG sent;
            PeekMessageW(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        // A shell that never returns: the thread is left to the process's end, and this
        // object, which it reports to, with it.
        worker_.detach();
    }

    QPointer<QObject> receiver_;
    bool watched_;
    std::function<void(const QString&)> failed_;
    HANDLE ended_;
    std::thread worker_;
};

// Explorer, from the system's own folder rather than wherever a search would find one.
std::wstring explorer_path()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\explorer.exe";
}

}  // namespace

void open_on_desktop(const QString& path, QObject* context, std::function<void(const QString&)> failed)
{
    (new ShellRequest(context, std::move(failed)))->start(path);
}

void show_file_in_folder(const QString& file, QObject* context, std::function<void(const QString&)> failed)
{
    const QFileInfo shown(file);
    const std::wstring explorer = explorer_path();
    if (!explorer.empty()) {
        // Explorer reads its own command line: the switch and the quoted path make one
        // argument, "/select,"C:\...\walk_vornel.mov"", and no shell sees it. A Windows
        // path can't hold a quote.
        const std::wstring native = QDir::toNativeSeparators(shown.absoluteFilePath()).toStdWString();
        std::wstring command = L"\"" + explorer + L"\" /select,\"" + native + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return;
        }
    }
    open_on_desktop(shown.absolutePath(), context, std::move(failed));
}

bool installed_in_system_folder(const std::string& folder)
{
    const QString here = QDir::cleanPath(QString::fromStdString(folder)).toLower() + "/";
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "SystemRoot"}) {
        const QString system = QDir::cleanPath(qEnvironmentVariable(variable)).toLower();
        if (!system.isEmpty() && system != "." && here.startsWith(system + "/"))
            return true;
    }
    return false;
}
