/*
 * Waits for requests, runs the ending steps, then flushes the log last, so that it can include
 * what both wrote; a final ending returns true whatever is still held.
 */
#include "platform/OrderlyEnd.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

bool EndAfterRequestsNow(bool final) noexcept
{
    EndAfterRequestsInFlight(kLongestRequest);
    const bool nothingHeld = RunEndingSteps(final);
    FlushLogWriter(std::chrono::milliseconds(2'000));
    return nothingHeld || final;
}

void WaitForRequestsAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { EndAfterRequestsNow(); }); });
}
