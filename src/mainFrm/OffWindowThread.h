#pragma once
// Runs a blocking call on a thread of its own while the window's thread
// keeps turning its event loop: the window paints, its timers tick and the
// desktop's pings are answered. The caller still reads top to bottom.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// Returns what `work` returns, or rethrows what it threw, once it is done.
// Never returns earlier, whatever the event loop is asked meanwhile (a quit
// included): the caller's next step may be the only copy of an answer.
template <class Work>
std::invoke_result_t<Work&> RunOffWindowThread(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    std::optional<Result> result;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    std::thread worker([&] {
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        if (dispatcher)
            dispatcher->wakeUp();  // the wait below sleeps until an event or this
    });
    // Not a QEventLoop: one asked to quit would return at once, every time.
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
