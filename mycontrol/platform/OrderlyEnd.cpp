#include "platform/OrderlyEnd.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "uSafeObj/LogWriter.h"
#include "uSafeObj/RequestsInFlight.h"

void EndAfterRequestsNow() noexcept
{
    EndAfterRequestsInFlight(kLongestRequest);
    FlushLogWriter(std::chrono::milliseconds(2'000));
}

void WaitForRequestsAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { EndAfterRequestsNow(); }); });
}
