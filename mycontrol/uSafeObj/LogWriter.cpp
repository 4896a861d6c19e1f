#include "uSafeObj/LogWriter.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "codepage/CodePage.h"
#include "uSafeObj/LogThread.h"

namespace {

std::mutex registryLock;
std::vector<TLogThread*> running;
TLogThread* processWide = nullptr;  // the first one started, while it runs

}  // namespace

void RegisterLogWriter(TLogThread& writer)
{
    std::lock_guard lock(registryLock);
    running.push_back(&writer);
    if (!processWide)
        processWide = &writer;
}

void UnregisterLogWriter(TLogThread& writer) noexcept
{
    std::lock_guard lock(registryLock);
    running.erase(std::remove(running.begin(), running.end(), &writer), running.end());
    if (processWide == &writer)
        processWide = nullptr;
}

std::shared_ptr<TSafeStrings> LogWriter()
{
    std::lock_guard lock(registryLock);
    return processWide ? processWide->fQueue : nullptr;
}

void SubmitLogLine(std::u16string text)
{
    if (auto queue = LogWriter())
        queue->Push(std::move(text));
}

void Report(const std::u16string& line) noexcept
{
    try {
        // The log first: stderr may be a pipe nobody reads any more, whose
        // write fails (or blocks) and must cost the log nothing.
        SubmitLogLine(line);
        std::fprintf(stderr, "venue-register: %s\n", codepage::ToUtf8(line).c_str());
    } catch (...) {
        // A report must never become another error.
    }
}

bool FlushLogWriter(std::chrono::milliseconds limit) noexcept
{
    // Held while waiting: the writer cannot be unregistered, and so not destroyed, meanwhile.
    std::lock_guard lock(registryLock);
    return !processWide || processWide->WaitUntilWritten(limit);
}

void WakeLogWriters() noexcept
{
    std::lock_guard lock(registryLock);
    for (TLogThread* writer : running)
        writer->fQueue->Wake();
}
