#pragma once
// The process-wide log writer, as producers and the application reach it.

#include <memory>
#include <string>

#include "uSafeObj/SafeStrings.h"

class TLogThread;

// The process-wide writer's queue while one runs (the first one started), else null.
std::shared_ptr<TSafeStrings> LogWriter();
// Queues a line for the process-wide writer; dropped when none runs.
void SubmitLogLine(std::u16string text);
// Wakes every running writer so that it sees a termination flag just set.
void WakeLogWriters() noexcept;

// Kept by TLogThread for its lifetime.
void RegisterLogWriter(TLogThread& writer);
void UnregisterLogWriter(TLogThread& writer) noexcept;
