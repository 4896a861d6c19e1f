#include "platform/OrderlyEnd.h"

#include <windows.h>

namespace {

// Ctrl+C, a closed console, a logoff or a shutdown reach a console's handler
// on a thread of their own; returning FALSE lets the default end follow.
BOOL WINAPI OnConsoleEnd(DWORD) noexcept
{
    EndAfterRequestsNow();
    return FALSE;
}

}  // namespace

void HoldEndingSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
}

void EndNowIfCalledOffEarlier() noexcept
{
    // A logout called off is the desktop's to ask again; a console's end never waits.
}
