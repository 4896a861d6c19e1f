#include "uSafeObj/RequestsInFlight.h"

#include <condition_variable>
#include <mutex>

#include "uSafeObj/Errors.h"

namespace {

// Plain globals, constructed before main: an exit() waiting on them never
// finds them destroyed before its wait.
std::mutex lock;
std::condition_variable ended;
int inFlight = 0;
bool ending = false;

}  // namespace

TRequestInFlight::TRequestInFlight()
{
    std::lock_guard guard(lock);
    if (ending)
        throw EAbort();  // the program is on its way out: nothing is sent any more
    ++inFlight;
}

TRequestInFlight::~TRequestInFlight()
{
    {
        std::lock_guard guard(lock);
        --inFlight;
    }
    ended.notify_all();
}

bool AnyRequestInFlight() noexcept
{
    std::lock_guard guard(lock);
    return inFlight > 0;
}

bool EndAfterRequestsInFlight(std::chrono::milliseconds limit) noexcept
{
    std::unique_lock guard(lock);
    ending = true;
    return ended.wait_for(guard, limit, [] { return inFlight == 0; });
}
