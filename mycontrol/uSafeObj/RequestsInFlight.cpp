#include "uSafeObj/RequestsInFlight.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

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
std::vector<std::pair<int, EndingStep>> steps;  // under `lock`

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

bool EndingHasBegun() noexcept
{
    std::lock_guard guard(lock);
    return ending;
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

void AddEndingStep(int order, EndingStep step)
{
    std::lock_guard guard(lock);
    if (std::find(steps.begin(), steps.end(), std::pair{order, step}) != steps.end())
        return;
    steps.emplace_back(order, step);
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool RunEndingSteps(bool final) noexcept
{
    std::vector<std::pair<int, EndingStep>> now;
    try {
        std::lock_guard guard(lock);
        now = steps;
    } catch (...) {
        return true;  // out of memory: nothing can be kept anyway
    }
    bool nothingHeld = true;
    for (const auto& [order, step] : now)
        nothingHeld = step(final) && nothingHeld;
    return nothingHeld;
}
