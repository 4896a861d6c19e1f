#include "platform/OrderlyEnd.h"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// SIGQUIT (Ctrl+\) too: it ends the program afterwards as it would have, with its core.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Ends the process as `signal` would have, so that the parent (a session
// manager, a shell) sees what ended it.
[[noreturn]] void EndBy(int signal) noexcept
{
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);  // to this thread, where it is no longer blocked
    ::_exit(128 + signal);
}

}  // namespace

void HoldEndingSignals()
{
    // A write to a pipe nobody reads any more (stderr through `| tee` ended
    // by Ctrl+C, a dropped ssh) fails with EPIPE instead of ending the program.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaddset(&held, signal);  // nohup's ignored SIGHUP stays ignored
    }
    if (::pthread_sigmask(SIG_BLOCK, &held, nullptr) != 0)
        return;
    // Detached: it is never joined, and a process that ends otherwise ends it too.
    std::thread([held] {
        int signal = 0;
        while (::sigwait(&held, &signal) != 0) {
        }
        EndAfterRequestsNow();
        EndBy(signal);
    }).detach();
}
