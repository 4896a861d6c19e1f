#pragma once
// The background log writer: drains its queue into one file per day.

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "uSafeObj/SafeStrings.h"

// Local time, read by the writer; tests give their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::tm Now() = 0;
};

class SystemClock : public IClock {
public:
    std::tm Now() override;
};

// Where each written line is copied, when set: the receiver hands the line to
// its window's thread and returns once the window has handled it. The line is
// valid only during the call.
class ILogWindow {
public:
    static constexpr unsigned kMessage = 2023;
    virtual ~ILogWindow() = default;
    virtual void SendMessage(unsigned message, const char* line, long param) = 0;
};

void SetLogWindow(ILogWindow* window) noexcept;
ILogWindow* LogWindow() noexcept;

// "yyyy-mm-dd.txt"
std::string LogFileName(const std::tm& day);
// "yyyy-mm-dd hh:MM:ss" TAB text CR LF, all in the code page.
std::string LogLine(const std::tm& time, const std::string& text);
// The running executable's folder, with its trailing separator.
std::string ExecutableFolder();

class TLogThread {
public:
    struct Options {
        std::string folder = ExecutableFolder();
        std::shared_ptr<IClock> clock = std::make_shared<SystemClock>();
    };

    // Starts at once. Ends when Terminate() is called or `terminated` is set,
    // within one 100 ms poll plus one write; the destructor waits for that.
    explicit TLogThread(const std::atomic<bool>& terminated) : TLogThread(terminated, Options{}) {}
    TLogThread(const std::atomic<bool>& terminated, Options options);
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    void Terminate() noexcept;
    bool Finished() const noexcept { return finished_.load(); }

    // The lines not yet written. Producers may keep it past the writer's end:
    // what they push then is simply never written.
    const std::shared_ptr<TSafeStrings> fQueue = std::make_shared<TSafeStrings>();

private:
    void Run() noexcept;
    void WriteLine(const std::string& text) noexcept;

    const std::atomic<bool>& terminated_;
    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex sleepLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// The process-wide writer's queue while one runs (the first one started), else null.
std::shared_ptr<TSafeStrings> LogWriter();
// Queues a line for the process-wide writer; dropped when none runs.
void SubmitLogLine(std::u16string text);
