#pragma once
// The background log writer: drains its queue into one file per day. It
// sleeps until a line is queued or it must stop, so an idle program never wakes.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/ExecutableFolder.h"
#include "uSafeObj/Clock.h"
#include "uSafeObj/LogCopy.h"
#include "uSafeObj/SafeStrings.h"

// Where the day's file goes. A development build writes beside the program
// and falls back to the state folder. An installed build always uses the
// state folder: its program folder is /usr/bin, which root could write.
std::string DefaultLogFolder();

class TLogThread {
public:
    struct Options {
        // With a trailing separator; empty: the state folder only.
        std::string folder = DefaultLogFolder();
        std::shared_ptr<IClock> clock = std::make_shared<SystemClock>();
    };

    // Starts at once. Ends when Terminate() is called, or when `terminated` is
    // set and WakeLogWriters() called, after the line being written; the
    // destructor waits for that.
    explicit TLogThread(const std::atomic<bool>& terminated) : TLogThread(terminated, Options{}) {}
    TLogThread(const std::atomic<bool>& terminated, Options options);
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    void Terminate() noexcept;
    bool Finished() const noexcept { return finished_.load(); }
    // Waits until every line queued so far has been written (or found
    // unwritable), at most `limit`; true when none is left.
    bool WaitUntilWritten(std::chrono::milliseconds limit) const noexcept;

    // The lines not yet written. Producers may keep it past the writer's end:
    // what they push then is simply never written.
    const std::shared_ptr<TSafeStrings> fQueue = std::make_shared<TSafeStrings>();

private:
    void Run() noexcept;
    bool Stopping() const noexcept { return stop_.load() || terminated_.load(); }
    void WriteLine(const std::string& text) noexcept;
    // Says once on stderr that lines are being lost, and why; again only
    // after a line has been written since.
    void ReportLost(const std::string& reason) noexcept;

    const std::atomic<bool>& terminated_;
    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> busy_{false};  // a line taken from the queue is being written
    bool lossReported_ = false;      // the writer's thread only
    std::thread thread_;
};
