#pragma once
// The process-wide log writer, as producers and the application reach it.

#include <chrono>
#include <memory>
#include <string>

#include "uSafeObj/SafeStrings.h"

class TLogThread;

// The process-wide writer's queue while one runs (the first one started), else null.
std::shared_ptr<TSafeStrings> LogWriter();
// Queues a line for the process-wide writer; dropped when none runs.
void SubmitLogLine(std::u16string text);
// One line for whoever looks afterwards: on stderr (the desktop session's
// journal keeps it) and in the day's log. Never throws.
void Report(const std::u16string& line) noexcept;
// Waits until the process-wide writer has written every line queued so far,
// at most `limit`: the program is about to end. True when nothing is left.
bool FlushLogWriter(std::chrono::milliseconds limit) noexcept;
// Wakes every running writer so that it sees a termination flag just set.
void WakeLogWriters() noexcept;

// Kept by TLogThread for its lifetime.
void RegisterLogWriter(TLogThread& writer);
void UnregisterLogWriter(TLogThread& writer) noexcept;
