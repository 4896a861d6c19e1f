/*
 * Checks the lifetime rules of SafeGuard and how the program's end waits for running requests.
 * GuardObject and GuardPointer hand an object or a pointer to a guard; copies of the guard share
 * it, and the last one to go destroys or releases it. Tracked objects log their destruction, so
 * the tests can see when and in what order that happens. The last test sets requests on two
 * threads against EndAfterRequestsInFlight.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "uSafeObj/Errors.h"
#include "uSafeObj/RequestsInFlight.h"
#include "uSafeObj/SafeObject.h"

namespace {

// Adds its id to the log when destroyed. The log is held by reference, so it must be declared
// before the guards that keep the object alive.
struct Tracked : TObject {
    explicit Tracked(std::vector<int>& log, int id) : log_(log), id_(id) {}
    ~Tracked() override { log_.push_back(id_); }
    std::vector<int>& log_;
    int id_;
};

TEST(Guard, ObjectLivesUntilTheLastReferenceGoes)
{
    std::vector<int> destroyed;
    {
        SafeGuard guard;
        Tracked* object = nullptr;
        GuardObject(new Tracked(destroyed, 1), object, guard);
        ASSERT_NE(object, nullptr);
        SafeGuard copy = guard;
        // Leaves `copy` as the only reference, so the object lives on until the closing brace.
        guard.Reset();
        EXPECT_TRUE(destroyed.empty());
    }
    EXPECT_EQ(destroyed, std::vector<int>{1});
}

TEST(Guard, SecondGuardInTheSameVariableReleasesTheFirstAtOnce)
{
    std::vector<int> destroyed;
    SafeGuard guard;
    Tracked* object = nullptr;
    GuardObject(new Tracked(destroyed, 1), object, guard);
    // The log is read before guard.Reset(), so the first object must go during this call and not
    // at the end of the scope.
    GuardObject(new Tracked(destroyed, 2), object, guard);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(object->id_, 2);
    guard.Reset();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST(Guard, GuardingNothingIsAllowed)
{
    SafeGuard guard;
    // A made-up non-null value, so that the null seen below can only have been written by
    // GuardObject.
    Tracked* object = reinterpret_cast<Tracked*>(0x1);
    GuardObject(static_cast<Tracked*>(nullptr), object, guard);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(guard);
    guard.Reset();
}

TEST(Guard, GuardOperationGuardsAnotherObjectAndLeavesItselfAlone)
{
    std::vector<int> destroyed;
    SafeGuard first;
    Tracked* a = nullptr;
    GuardObject(new Tracked(destroyed, 1), a, first);
    SafeGuard second;
    TObject* b = nullptr;
    // The new object belongs to `second` alone: resetting that destroys 2, while 1 stays until
    // `first` is reset.
    first->Guard(new Tracked(destroyed, 2), b, second);
    second.Reset();
    EXPECT_EQ(destroyed, std::vector<int>{2});
    first.Reset();
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST(Guard, CopiesReleasedOnManyThreadsDestroyTheObjectOnce)
{
    std::atomic<int> freed{0};
    int value = 0;
    {
        SafeGuard guard = GuardPointer(&value, [&](void*) { ++freed; });
        std::vector<std::thread> threads;
        // Each thread owns a copy made here, before the thread starts, and takes and drops 1000
        // more. This thread resets its own guard meanwhile, so any of the nine may be last, and
        // the release must still run exactly once.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([copy = guard]() mutable {
                for (int i = 0; i < 1000; ++i) {
                    SafeGuard again = copy;
                    again.Reset();
                }
                copy.Reset();
            });
        guard.Reset();
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(freed.load(), 1);
}

TEST(Guard, PointerGuardCallsItsReleaseOnceWithItsPointer)
{
    int value = 0;
    std::vector<void*> freed;
    {
        SafeGuard guard = GuardPointer(&value, [&](void* p) { freed.push_back(p); });
        SafeGuard copy = guard;
    }
    EXPECT_EQ(freed, std::vector<void*>{&value});
}

TEST(Guard, PointerGuardWithoutReleaseIsAnAssertionFailure)
{
    try {
        GuardPointer(nullptr, nullptr);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        // Only fixed parts of the message are matched, so a moved line does not break the test.
        EXPECT_NE(std::string(e.what()).find("Assertion failure ("), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("line "), std::string::npos);
    }
}

TEST(Guard, AnswersQueryInterfaceForItsOwnInterfaceOnly)
{
    SafeGuard guard;
    TObject* object = nullptr;
    GuardObject(static_cast<TObject*>(nullptr), object, guard);
    void* out = nullptr;
    ASSERT_TRUE(guard->QueryInterface(IID_ISafeObject, &out));
    SafeGuard queried(static_cast<ISafeObject*>(out));
    // `out` still holds the pointer from the query above, so the null below shows that a failed
    // query clears it.
    EXPECT_FALSE(guard->QueryInterface(InterfaceId{1, 2}, &out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace

// An ending (a signal's thread) waits for the requests in flight on other
// threads, at most its limit; then still for an answer being written, never
// cutting a store short; and never for a request of its own thread (Qt's
// exit() on the window's thread, inside the request it would wait for).
TEST(RequestsInFlight, AnEndingWaitsForAStoreBeingWrittenButNotForItself)
{
    // Stays open to the end of the test: the calls below must not wait for a request of the
    // calling thread.
    const TRequestInFlight mine;
    std::atomic<bool> holding{false}, stored{false};
    std::thread request([&] {
        const TRequestInFlight theirs;
        const TStoreInProgress storing;  // the answer is in and being written, slowly
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stored = true;
    });
    // The ending may begin only when both objects exist on the other thread; otherwise its request
    // could be refused there, and an exception leaving a thread ends the program.
    while (!holding)
        std::this_thread::yield();
    // The store takes 400 ms against a limit of 50: the call reports false for the passed limit,
    // yet returns only after `stored` is set.
    EXPECT_FALSE(EndAfterRequestsInFlight(std::chrono::milliseconds(50)));  // its limit passed
    EXPECT_TRUE(stored);  // but the store was let finish
    request.join();
    EXPECT_TRUE(EndAfterRequestsInFlight(std::chrono::minutes(10)));  // at once: only this thread's is left
    // The refusal outlasts the calls above, so a later test in the same process that opens a
    // request would meet it too.
    EXPECT_THROW(TRequestInFlight(), EAbort);  // nothing starts once the program is ending
}
