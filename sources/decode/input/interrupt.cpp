#include "decode/input/interrupt.h"

#include <csignal>

namespace tarnwik::decode {

namespace {

// The one thing a signal handler may safely do is set a flag of this type.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The first stop asks for an orderly end; any second one ends the program
// at once, even where a library is busy and the stop would not be seen.
void on_stop(int sig)
{
    stop_signal = sig;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int s : stop_signals) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == on_stop)
            sigaction(s, &sa, nullptr);
    }
}

} // namespace

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read waiting on a pipe returns, so the stop is seen
    // at once. Each of them blocks the others while the handler runs.
    for (const int sig : stop_signals)
        sigaddset(&sa.sa_mask, sig);
    // A signal ignored when the program starts (nohup) stays ignored.
    for (const int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

bool stop_requested()
{
    return stop_signal != 0;
}

} // namespace tarnwik::decode
