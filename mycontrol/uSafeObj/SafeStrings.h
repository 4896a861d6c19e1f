#pragma once
// A list of texts that several threads may use at once; serves as a queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "uSafeObj/Errors.h"

class TSafeStrings : public TObject {
public:
    void Push(std::u16string hint);    // at the tail
    std::u16string Pop();              // from the head; empty text when empty
    void Insert(std::u16string hint);  // at the head, so it is popped next
    void Delete(int index);
    std::u16string GetItem(int index) const;
    std::u16string Items(int index) const { return GetItem(index); }
    int Count() const;

    // Blocks until the list holds a text or `stop` returns true; checked again
    // after every Push, Insert and Wake. No time-out: an idle reader never wakes.
    void WaitForText(const std::function<bool()>& stop);
    // Makes waiters check `stop` again; call after setting what it reads.
    void Wake() noexcept;

private:
    void CheckIndex(int index) const;

    std::deque<std::u16string> FList;
    mutable std::recursive_mutex FLock;
    std::condition_variable_any FChanged;
};
