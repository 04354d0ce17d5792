#include "app/end_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace kelo {
namespace {

std::atomic<int> g_endSignal{0};

sigset_t EndSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockEndSignals() {
    const sigset_t set = EndSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchEndSignals(void (*onEnd)(int signal)) {
    // The thread lives as long as the process: later signals are taken and
    // dropped, as the job is ending already.
    std::thread([onEnd] {
        const sigset_t set = EndSignalSet();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            int none = 0;
            if (g_endSignal.compare_exchange_strong(none, signal) && onEnd) onEnd(signal);
        }
    }).detach();
}

int EndSignal() { return g_endSignal.load(); }

}  // namespace kelo
