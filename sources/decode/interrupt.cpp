#include "decode/interrupt.h"

#include <csignal>

namespace {

// The one thing a signal handler may safely do is set a flag of this type.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int sig)
{
    stop_signal = sig;
}

} // namespace

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read waiting on a pipe returns, so the stop is seen
    // at once; and the handler is the signal's only once.
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int sig : stop_signals)
        sigaction(sig, &sa, nullptr);
}

bool stop_requested()
{
    return stop_signal != 0;
}
