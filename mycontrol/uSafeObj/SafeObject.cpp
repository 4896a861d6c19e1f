/*
 * Ties the lifetime of an object or raw pointer to a reference count. The guard functions create a
 * TSafeObject with a count of 0, take the first reference and hand it to a SafeGuard, which adopts
 * it without adding another. The last Release deletes the TSafeObject, whose destructor frees what
 * it owns.
 */
#include "uSafeObj/SafeObject.h"

#include <memory>

TSafeObject::TSafeObject(TObject* instance) noexcept : FInstance(instance) {}

TSafeObject::TSafeObject(void* ptr, TSafeOnFree onFree) : FPtr(ptr), FOnFree(std::move(onFree))
{
    if (!FOnFree)
        throw EAssertionFailed();
}

TSafeObject::~TSafeObject()
{
    if (FInstance) {
        // Clear first, so nothing can reach a half-destroyed object through the guard.
        TObject* instance = std::exchange(FInstance, nullptr);
        delete instance;
    }
    // Empty when an object is guarded; a guarded pointer reaches its routine even when null.
    if (FOnFree)
        FOnFree(FPtr);
}

bool TSafeObject::QueryInterface(const InterfaceId& iid, void** object) noexcept
{
    if (iid == IID_ISafeObject || iid == IID_IUnknown) {
        AddRef();
        *object = static_cast<ISafeObject*>(this);
        return true;
    }
    *object = nullptr;
    return false;
}

long TSafeObject::AddRef() noexcept
{
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

long TSafeObject::Release() noexcept
{
    const long left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    // A local copy, since the members may be gone by now.
    return left;
}

void TSafeObject::Guard(TObject* object, TObject*& objectRef, SafeGuard& guard)
{
    GuardObject(object, objectRef, guard);
}

void GuardObject(TObject* object, TObject*& objectRef, SafeGuard& guard)
{
    std::unique_ptr<TObject> pending(object);  // not lost if the guard cannot be made
    auto* safe = new TSafeObject(pending.release());
    safe->AddRef();
    // Whatever `guard` held is released here, before objectRef changes.
    guard = SafeGuard(safe);
    objectRef = object;
}

SafeGuard GuardPointer(void* ptr, TSafeOnFree onFree)
{
    auto* safe = new TSafeObject(ptr, std::move(onFree));
    safe->AddRef();
    return SafeGuard(safe);
}
