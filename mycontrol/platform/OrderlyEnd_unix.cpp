#include "platform/OrderlyEnd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// SIGQUIT (Ctrl+\) too: it ends the program afterwards as it would have, with its core.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Caught signals reach the ending's thread through this pipe. Caught, not
// blocked: a blocked mask and an ignored SIGPIPE would pass to every program
// started from here (the session bus that Qt launches) and keep a SIGTERM
// from ending it, while a caught signal is reset for a new program.
int wake[2] = {-1, -1};
// The signal whose ending was called off, 0 when none.
std::atomic<int> calledOff{0};
// A signal already on its way to the ending's thread is not written again:
// a flood (a watchdog's kill loop) must never fill the pipe, where a write
// would block every thread in this handler. The ending's thread lets a
// signal through again as soon as it has read it.
std::atomic<bool> noted[NSIG];
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may touch only lock-free atomics");

void OnEndingSignal(int signal)
{
    if (signal <= 0 || signal >= NSIG || noted[signal].exchange(true))
        return;
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)!::write(wake[1], &number, 1);  // non-blocking: a full pipe loses nothing that is not already noted
    errno = saved;
}

// A write to a pipe nobody reads any more (stderr through `| tee` ended by
// Ctrl+C, a dropped ssh) fails with EPIPE instead of ending the program.
void OnBrokenPipe(int) {}

bool Catch(int signal, void (*handler)(int))
{
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return false;  // nohup's ignored SIGHUP stays ignored
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

// Ends the process as `signal` would have, so that the parent (a session
// manager, a shell) sees what ended it.
[[noreturn]] void EndBy(int signal) noexcept
{
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace

void HoldEndingSignals()
{
    Catch(SIGPIPE, OnBrokenPipe);
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return;
    ::fcntl(wake[1], F_SETFL, ::fcntl(wake[1], F_GETFL) | O_NONBLOCK);
    bool any = false;
    for (const int signal : kEndingSignals)
        any = Catch(signal, OnEndingSignal) || any;
    if (!any)
        return;
    // Detached: it is never joined, and a process that ends otherwise ends it too.
    std::thread([] {
        for (;;) {
            unsigned char number = 0;
            const ssize_t got = ::read(wake[0], &number, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 1)
                return;
            const int signal = number;
            // Heard again from now on: one sent while this ending waits is
            // the second, at most one byte of it in the pipe.
            noted[signal].store(false);
            // A second signal after one called off ends the program whatever is held.
            const bool final = calledOff.load() != 0;
            if (EndAfterRequestsNow(final))
                EndBy(signal);
            calledOff.store(signal);
        }
    }).detach();
}

void EndNowIfCalledOffEarlier() noexcept
{
    const int signal = calledOff.load();
    if (signal == 0)
        return;
    EndAfterRequestsNow(true);
    EndBy(signal);
}
