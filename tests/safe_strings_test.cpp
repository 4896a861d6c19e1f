/*
 * Checks the order, the index errors and the thread safety of TSafeStrings. The first two tests
 * fill a small list by hand and read it back. The last lets producers and consumers share one
 * list, then gathers what each consumer took and looks for losses and duplicates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "uSafeObj/SafeStrings.h"

TEST(SafeStrings, InsertGoesToTheHeadPushToTheTail)
{
    TSafeStrings list;
    list.Push(u"a");
    list.Push(u"b");
    list.Insert(u"c");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0), u"c");
    EXPECT_EQ(list.Pop(), u"c");
    EXPECT_EQ(list.Pop(), u"a");
    EXPECT_EQ(list.Pop(), u"b");
    EXPECT_EQ(list.Pop(), u"");  // empty: no error, still empty
    EXPECT_EQ(list.Count(), 0);
}

TEST(SafeStrings, IndexErrorsLeaveTheListUnchanged)
{
    TSafeStrings list;
    list.Push(u"a");
    list.Push(u"b");
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int index : {-1, 2, 100}) {
        try {
            list.GetItem(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(index) + ")");
        }
        EXPECT_THROW(list.Delete(index), EListError);
    }
    ASSERT_EQ(list.Count(), 2);
    list.Delete(0);
    EXPECT_EQ(list.GetItem(0), u"b");
    // The lock was released on the error paths: another thread can still use the list.
    std::thread([&] { list.Push(u"c"); }).join();
    EXPECT_EQ(list.Count(), 2);
}

TEST(SafeStrings, ConcurrentPushAndPopLoseNothing)
{
    constexpr int kProducers = 4, kConsumers = 4, kEach = 10'000;
    TSafeStrings list;
    std::atomic<int> taken{0};
    // Sized before the threads start, with one slot per consumer, so the slots need no lock.
    std::vector<std::vector<std::u16string>> got(kConsumers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // Texts such as "2:17" are unique and never empty, so an empty Pop can only mean
                // an empty list.
                const std::string s = std::to_string(p) + ":" + std::to_string(i);
                list.Push(std::u16string(s.begin(), s.end()));
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            // Ends on the count of 40,000 taken, not on an empty list, which may only mean that
            // the producers are behind.
            while (taken.load() < kProducers * kEach) {
                std::u16string s = list.Pop();
                if (s.empty()) {
                    std::this_thread::yield();
                    continue;
                }
                got[c].push_back(std::move(s));
                ++taken;
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<std::u16string> all;
    for (auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    // Sorting puts equal texts side by side, which adjacent_find needs to see a duplicate.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kProducers * kEach));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // none twice
    EXPECT_EQ(list.Count(), 0);
}
