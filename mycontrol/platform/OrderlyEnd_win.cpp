#include "platform/OrderlyEnd.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

namespace {

constexpr std::chrono::milliseconds kLogLimit{2'000};

// Ctrl+C, a closed console, a logoff or a shutdown reach a console's handler
// on a thread of their own; returning FALSE lets the default end follow.
BOOL WINAPI OnConsoleEnd(DWORD) noexcept
{
    EndAfterRequestsNow();
    return FALSE;
}

}  // namespace

void EndAfterRequestsNow() noexcept
{
    EndAfterRequestsInFlight(kLongestRequest);
    FlushLogWriter(kLogLimit);
}

void HoldEndingSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
}

void WaitForRequestsAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { EndAfterRequestsNow(); }); });
}
