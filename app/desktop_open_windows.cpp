#include "desktop_open.hpp"

#include "platform.hpp"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <objbase.h>
#include <shellapi.h>
#include <thread>
#include <windows.h>

void open_on_desktop(const QString& path, QObject* context, std::function<void(const QString&)> failed)
{
    // The shell may take its time or wait on the window's own thread (seen under Wine):
    // it is asked on a thread of its own, which reports back only a failure.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    QPointer<QObject> receiver(context);
    std::thread([native, receiver, failed] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = native.c_str();
        info.nShow = SW_SHOWNORMAL;
        const bool opened = ShellExecuteExW(&info);
        const DWORD error = opened ? 0 : GetLastError();
        CoUninitialize();
        if (opened || !receiver)
            return;
        const QString reason = QString::fromStdString(windows_error_text(error));
        QMetaObject::invokeMethod(receiver, [failed, reason] { failed(reason); }, Qt::QueuedConnection);
    }).detach();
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
