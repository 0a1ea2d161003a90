#include "stop_signals.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> stop_signal_numbers = {SIGINT, SIGTERM, SIGHUP};

// The one state a signal handler may touch; read by the run once per frame. Atomic,
// as the signal may land on the run's decoding or encoding thread.
std::atomic<int> caught_signal{0};
std::atomic<bool> outputs_are_open{false};
std::array<struct sigaction, stop_signal_numbers.size()> previous;  // the handling in force before
struct sigaction previous_pipe;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int signal_number)
{
    // Before the outputs exist there is nothing to finish, and the run may be blocked
    // opening its source (a FIFO): end at once.
    if (!outputs_are_open)
        _exit(128 + signal_number);
    caught_signal = signal_number;
}

}  // namespace

StopSignals::StopSignals()
{
    caught_signal = 0;
    outputs_are_open = false;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i)
        sigaction(stop_signal_numbers[i], &action, &previous[i]);
    // A closed standard output is told by the write that meets it, and abandons the run.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_pipe);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i)
        sigaction(stop_signal_numbers[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);
    outputs_are_open = false;
}

void StopSignals::outputs_opened() const
{
    outputs_are_open = true;
}

int StopSignals::caught() const
{
    return caught_signal;
}
