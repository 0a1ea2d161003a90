#include "stop_signals.hpp"

#include <atomic>
#include <windows.h>

namespace {

// The one state the console's handler may touch; it runs on a thread of its own.
std::atomic<int> caught_signal{0};
std::atomic<bool> outputs_are_open{false};
// Set when the run is over: Windows ends a program as soon as its handler for a
// closed console returns, so the handler waits for the files to be finished.
HANDLE run_over = nullptr;

// The console's events under the numbers of their POSIX kin.
int signal_number(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return 2;
    case CTRL_BREAK_EVENT:
        return 21;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return 1;
    default:
        return 0;
    }
}

BOOL WINAPI on_console_event(DWORD event)
{
    const int number = signal_number(event);
    if (number == 0)
        return FALSE;
    // Before the outputs exist there is nothing to finish; a second request insists.
    if (!outputs_are_open || caught_signal.exchange(number) != 0)
        ExitProcess(128 + number);
    // Closing: the system gives a program about five seconds after this returns.
    if (number == 1)
        WaitForSingleObject(run_over, 4500);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals()
{
    caught_signal = 0;
    outputs_are_open = false;
    if (run_over)
        CloseHandle(run_over);  // the last run's, set long ago
    run_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals()
{
    outputs_are_open = false;
    SetEvent(run_over);
    // A handler still waiting for run_over keeps its own view of it until it returns.
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

void StopSignals::outputs_opened() const
{
    outputs_are_open = true;
}

int StopSignals::caught() const
{
    return caught_signal;
}
