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
int storing = 0;
// This thread's own: an ending that runs on a thread holding a request (Qt's
// exit() on the window's thread) cannot wait for that thread.
thread_local int heldHere = 0;
bool ending = false;

}  // namespace

TRequestInFlight::TRequestInFlight()
{
    std::lock_guard guard(lock);
    if (ending)
        throw EAbort();  // the program is on its way out: nothing is sent any more
    ++inFlight;
    ++heldHere;
}

TRequestInFlight::~TRequestInFlight()
{
    {
        std::lock_guard guard(lock);
        --inFlight;
        --heldHere;
    }
    ended.notify_all();
}

TStoreInProgress::TStoreInProgress()
{
    std::lock_guard guard(lock);
    ++storing;
}

TStoreInProgress::~TStoreInProgress()
{
    {
        std::lock_guard guard(lock);
        --storing;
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
    const int mine = heldHere;
    const bool none = ended.wait_for(guard, limit, [mine] { return inFlight == mine; });
    ended.wait(guard, [] { return storing == 0; });
    return none;
}
