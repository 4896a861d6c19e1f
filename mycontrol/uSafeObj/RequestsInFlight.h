#pragma once
// The requests between their start and their answer being kept. Whatever ends
// the program in an orderly way (a signal, a lost display, the end of main)
// waits for them first: once the server has issued a registration file, the
// code is used up and the answer exists nowhere else.

#include <chrono>

// Held by the thread that runs one request, from before it is sent until its
// answer is stored or kept. Throws EAbort once the program has begun to end.
class TRequestInFlight {
public:
    TRequestInFlight();
    ~TRequestInFlight();
    TRequestInFlight(const TRequestInFlight&) = delete;
    TRequestInFlight& operator=(const TRequestInFlight&) = delete;
};

// Held while an issued answer is being written: an ending that has waited
// its limit still waits for this, so that the answer is stored or kept.
class TStoreInProgress {
public:
    TStoreInProgress();
    ~TStoreInProgress();
    TStoreInProgress(const TStoreInProgress&) = delete;
    TStoreInProgress& operator=(const TStoreInProgress&) = delete;
};

// A request is between its start and its answer being kept.
bool AnyRequestInFlight() noexcept;
// An ending has begun: nothing may be sent any more.
bool EndingHasBegun() noexcept;

// From now on no request starts. Waits until those in flight on other
// threads have ended, at most `limit`, and then for any store being written;
// true when none is left.
bool EndAfterRequestsInFlight(std::chrono::milliseconds limit) noexcept;

// Steps an ending takes once the requests in flight are done, lowest `order`
// first (the window's held answer is kept, then the store's temporaries go).
// A step returns false when something it holds could not be kept: with
// `final` false the ending is then called off; with `final` true the program
// ends all the same, and the step says what is lost. Each is added once.
using EndingStep = bool (*)(bool final) noexcept;
void AddEndingStep(int order, EndingStep step);
// Runs every step; true when nothing is left held.
bool RunEndingSteps(bool final) noexcept;

// How long an ending waits for a request: the transport's whole time limit,
// and time to write the answer to a slow disk.
inline constexpr std::chrono::milliseconds kLongestRequest{30'000 + 15'000};
