#include "stop_signals.hpp"

#include <atomic>

namespace {

constexpr std::array<int, 4> stop_signal_numbers = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The one thing a signal handler may touch; read by the run once per frame. Atomic,
// as the signal may land on the run's decoding or encoding thread.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

extern "C" void on_stop_signal(int signal_number)
{
    caught_signal = signal_number;
}

}  // namespace

StopSignals::StopSignals()
{
    caught_signal = 0;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i)
        sigaction(stop_signal_numbers[i], &action, &previous_[i]);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i)
        sigaction(stop_signal_numbers[i], &previous_[i], nullptr);
}

int StopSignals::caught() const
{
    return caught_signal;
}

void StopSignals::outputs_opened()
{
}
