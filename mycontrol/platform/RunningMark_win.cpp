#include "platform/RunningMark.h"

#include "platform/WindowsHandle_win.h"

namespace {

// packaging/windows/installer.nsi opens the same name. Local: the user's own
// session, where the per-user installer runs; the number makes it no other
// program's.
constexpr wchar_t kRunningMutex[] = L"Local\\venue-register-running-077421e3-a9ef-487d-a76e-5544ac46f2ce";

// Held until the process ends; a second instance opens the same mutex, which
// lasts while either runs.
WindowsHandle mark;

}  // namespace

void MarkProgramRunning() noexcept
{
    if (!mark.valid())
        mark = WindowsHandle(::CreateMutexW(nullptr, FALSE, kRunningMutex));
}
