/*
 * Keeps a deque of texts behind one mutex: each call is atomic by itself, but Count followed by
 * GetItem or Delete is not. Push and Insert notify after releasing the lock, and WaitForText
 * sleeps on that condition. It takes nothing out, so a later Pop may find that another reader was
 * faster.
 */
#include "uSafeObj/SafeStrings.h"

void TSafeStrings::Push(std::u16string hint)
{
    {
        std::lock_guard lock(FLock);
        FList.push_back(std::move(hint));
    }
    FChanged.notify_all();
}

std::u16string TSafeStrings::Pop()
{
    std::lock_guard lock(FLock);
    if (FList.empty())
        return {};
    std::u16string head = std::move(FList.front());
    FList.pop_front();
    return head;
}

void TSafeStrings::Insert(std::u16string hint)
{
    {
        std::lock_guard lock(FLock);
        FList.push_front(std::move(hint));
    }
    FChanged.notify_all();
}

void TSafeStrings::WaitForText(const std::function<bool()>& stop)
{
    std::unique_lock lock(FLock);
    // `stop` runs with FLock held; the mutex is recursive, so it may call Count on this list.
    FChanged.wait(lock, [&] { return !FList.empty() || stop(); });
}

void TSafeStrings::Wake() noexcept
{
    {
        // Taking the lock orders this after a waiter's check of `stop`, so
        // the notification cannot fall between its check and its sleep.
        std::lock_guard lock(FLock);
    }
    FChanged.notify_all();
}

void TSafeStrings::Delete(int index)
{
    std::lock_guard lock(FLock);
    CheckIndex(index);
    FList.erase(FList.begin() + index);
}

std::u16string TSafeStrings::GetItem(int index) const
{
    std::lock_guard lock(FLock);
    CheckIndex(index);
    return FList[static_cast<std::size_t>(index)];
}

int TSafeStrings::Count() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FList.size());
}

void TSafeStrings::CheckIndex(int index) const
{
    // The sign is tested before the cast, which would turn -1 into a huge number. With 3 texts, 0
    // to 2 pass.
    if (index >= 0 && static_cast<std::size_t>(index) < FList.size())
        return;
    const std::string number = std::to_string(index);
    throw EListError(FormatMessage(u"List index out of bounds (%d)", {std::u16string(number.begin(), number.end())}));
}
