#pragma once
// What tests put in place of the system to make the store fail at a chosen
// step: a disk that stops writing, a replace that stops halfway, a last
// resort of the test's own. The program never sets them.

#include <functional>
#include <string>
#include <string_view>

// Writes `bytes` whole to `fd`; false when it could not.
using WriteFunction = std::function<bool(int fd, std::string_view bytes)>;
// Windows' ReplaceFileW (BOOL is an int); Unix never calls it.
using ReplaceFileCall = int (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

struct StoreSeams {
    WriteFunction write;                // empty: every byte written, short writes continued
    ReplaceFileCall replace = nullptr;  // null: the system's own
    std::string lastResortBase;         // the last-resort folder's parent; empty: the system's
};

// Tests only; StoreSeams{} puts the system back.
void SetStoreSeams(StoreSeams seams);
const StoreSeams& CurrentStoreSeams() noexcept;
