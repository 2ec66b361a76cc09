#include "decode/input/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace tarnwik::decode {

namespace {

// The one thing a signal handler may safely do is set a flag of this type.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporaries being written: the recovered file in hand and the named
// outputs (-C, -B, -p), which wait the whole run. A slot is filled before
// it is marked used, and a handler reads only used ones.
struct temporary_slot {
    volatile std::sig_atomic_t used = 0;
    int dirfd = -1;
    char name[256] = {};
};
temporary_slot temporaries[8];

// The first stop asks for an orderly end; any second one ends the program
// at once, even where a library is busy and the stop would not be seen,
// leaving no temporary behind.
void on_stop(int sig)
{
    if (stop_signal == 0) {
        stop_signal = sig;
        return;
    }
    for (const temporary_slot& t : temporaries)
        if (t.used)
            unlinkat(t.dirfd, t.name, 0);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig); // delivered as the handler returns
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

removed_on_stop::removed_on_stop(int dirfd, const char* name)
{
    const std::size_t n = std::strlen(name);
    for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
        temporary_slot& t = temporaries[i];
        if (t.used || n >= sizeof t.name)
            continue;
        t.dirfd = dirfd;
        std::memcpy(t.name, name, n + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t.used = 1;
        slot = i;
        return;
    }
}

removed_on_stop::~removed_on_stop()
{
    if (slot >= 0)
        temporaries[slot].used = 0;
}

} // namespace tarnwik::decode
