#pragma once
// A store whose disk writes as `write` says: the test's failing disk for one call.

#include <string>

#include "store/RegistrationFile.h"
#include "store/StoreSeams.h"

inline void StoreWriting(PendingRegistrationFile& file, std::string&& bytes, SafeGuard& guard, WriteFunction write)
{
    struct Restore {
        ~Restore() { SetStoreSeams({}); }
    } restore;
    SetStoreSeams({.write = std::move(write)});
    file.Store(std::move(bytes), guard);
}
