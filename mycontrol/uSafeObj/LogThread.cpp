#include "uSafeObj/LogThread.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "codepage/CodePage.h"
#include "posix/FileDescriptor.h"

namespace {

std::atomic<ILogWindow*> logWindow{nullptr};

std::mutex registryLock;
std::shared_ptr<TSafeStrings> registeredQueue;

std::string Date(const std::tm& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

}  // namespace

std::tm SystemClock::Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

void SetLogWindow(ILogWindow* window) noexcept { logWindow.store(window); }
ILogWindow* LogWindow() noexcept { return logWindow.load(); }

std::string LogFileName(const std::tm& day)
{
    return Date(day) + ".txt";
}

std::string LogLine(const std::tm& time, const std::string& text)
{
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d\t", time.tm_hour, time.tm_min, time.tm_sec);
    return Date(time) + clock + text + "\r\n";
}

std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "./";
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

TLogThread::TLogThread(const std::atomic<bool>& terminated, Options options)
    : terminated_(terminated), options_(std::move(options))
{
    {
        std::lock_guard lock(registryLock);
        if (!registeredQueue)
            registeredQueue = fQueue;
    }
    thread_ = std::thread([this] { Run(); });
}

TLogThread::~TLogThread()
{
    {
        std::lock_guard lock(registryLock);
        if (registeredQueue == fQueue)
            registeredQueue.reset();
    }
    Terminate();
    thread_.join();
}

void TLogThread::Terminate() noexcept
{
    {
        std::lock_guard lock(sleepLock_);
        stop_.store(true);
    }
    wake_.notify_all();
}

void TLogThread::Run() noexcept
{
    while (!stop_.load() && !terminated_.load()) {
        std::string text;
        try {
            text = codepage::Narrow(fQueue->Pop());
        } catch (...) {
            // Out of memory: the line is lost like any other that cannot be written.
        }
        if (text.empty()) {
            // An empty text reads as an empty queue.
            std::unique_lock lock(sleepLock_);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_.load(); });
            continue;
        }
        WriteLine(text);
    }
    finished_.store(true);
}

void TLogThread::WriteLine(const std::string& text) noexcept
{
    try {
        // The day is read before the file is opened, the time after: a line
        // written across midnight keeps the earlier day's file.
        const std::string path = options_.folder + LogFileName(options_.clock->Now());
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (file.get() < 0)
            return;  // the line is lost, silently
        const std::string line = LogLine(options_.clock->Now(), text);
        WriteAll(file.get(), line);  // a failed write loses the line, silently
        if (ILogWindow* window = LogWindow())
            window->SendMessage(ILogWindow::kMessage, line.c_str(), 0);
    } catch (...) {
        // Nothing here may end the writer.
    }
}

std::shared_ptr<TSafeStrings> LogWriter()
{
    std::lock_guard lock(registryLock);
    return registeredQueue;
}

void SubmitLogLine(std::u16string text)
{
    if (auto queue = LogWriter())
        queue->Push(std::move(text));
}
