/*
 * Shares one log window pointer between threads through an atomic, without owning it.
 */
#include "uSafeObj/LogCopy.h"

#include <atomic>

namespace {

std::atomic<ILogWindow*> logWindow{nullptr};

}  // namespace

void SetLogWindow(ILogWindow* window) noexcept { logWindow.store(window); }
ILogWindow* LogWindow() noexcept { return logWindow.load(); }
