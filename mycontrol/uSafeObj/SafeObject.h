#pragma once
// Ownership guard: a reference-counted object that owns one TObject, or one raw
// pointer with its release routine, and releases it when the last reference goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "uSafeObj/Errors.h"

class SafeGuard;

struct InterfaceId {
    std::uint64_t hi;
    std::uint64_t lo;
    friend bool operator==(const InterfaceId&, const InterfaceId&) = default;
};

inline constexpr InterfaceId IID_IUnknown{0x0000000000000000ULL, 0xC000000000000046ULL};
inline constexpr InterfaceId IID_ISafeObject{0x5A3C1E7B9D4F4A21ULL, 0x8E6B2C0F1D3A5B47ULL};

// Reference-counted interface: the usual three operations, then Guard.
class ISafeObject {
public:
    virtual bool QueryInterface(const InterfaceId& iid, void** object) noexcept = 0;
    virtual long AddRef() noexcept = 0;
    virtual long Release() noexcept = 0;
    // Same as GuardObject; the guard it is called on is neither read nor changed.
    virtual void Guard(TObject* object, TObject*& objectRef, SafeGuard& guard) = 0;

protected:
    ~ISafeObject() = default;
};

// Holds one reference to an ISafeObject, like a COM interface variable.
class SafeGuard {
public:
    SafeGuard() noexcept = default;
    explicit SafeGuard(ISafeObject* adopted) noexcept : p_(adopted) {}  // takes over one reference
    SafeGuard(const SafeGuard& other) noexcept : p_(other.p_) { if (p_) p_->AddRef(); }
    SafeGuard(SafeGuard&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    SafeGuard& operator=(SafeGuard other) noexcept { std::swap(p_, other.p_); return *this; }
    ~SafeGuard() { Reset(); }

    void Reset() noexcept { if (auto* p = std::exchange(p_, nullptr)) p->Release(); }
    ISafeObject* Get() const noexcept { return p_; }
    ISafeObject* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    ISafeObject* p_ = nullptr;
};

using TSafeOnFree = std::function<void(void* ptr)>;

class TSafeObject final : public TObject, public ISafeObject {
public:
    // Owns the object (which may be null).
    explicit TSafeObject(TObject* instance) noexcept;
    // Owns the pointer, released with onFree; onFree must be given.
    TSafeObject(void* ptr, TSafeOnFree onFree);
    ~TSafeObject() override;

    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;

    bool QueryInterface(const InterfaceId& iid, void** object) noexcept override;
    long AddRef() noexcept override;
    long Release() noexcept override;
    void Guard(TObject* object, TObject*& objectRef, SafeGuard& guard) override;

private:
    std::atomic<long> refCount_{0};
    TObject* FInstance = nullptr;
    void* FPtr = nullptr;
    TSafeOnFree FOnFree;
};

// Guards the object, replacing (and so releasing) whatever guard held before,
// and names it through objectRef.
void GuardObject(TObject* object, TObject*& objectRef, SafeGuard& guard);

template <class T>
void GuardObject(T* object, T*& objectRef, SafeGuard& guard)
{
    TObject* base = nullptr;
    GuardObject(static_cast<TObject*>(object), base, guard);
    objectRef = object;
}

// A guard over a raw pointer and its release routine.
SafeGuard GuardPointer(void* ptr, TSafeOnFree onFree);
