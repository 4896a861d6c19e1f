#pragma once
// The key runtime loaded on demand from libkavro2.so.

#include <string>
#include <vector>

#include "hasp_unit/KeyRuntime.h"
#include "posix/SharedLibrary.h"

class KeyRuntimeLibrary : public IKeyRuntime {
public:
    // The first candidate that loads and exports both functions is used. A
    // candidate with a folder is used only when it and its folder belong to
    // this user or root and cannot be written by group or others.
    explicit KeyRuntimeLibrary(const std::vector<std::string>& candidates = DefaultCandidates());

    // Beside the executable first, then the system's library path.
    static std::vector<std::string> DefaultCandidates();

    bool Available() const noexcept { return getInfo_ && free_; }
    hasp_status_t GetInfo(const char* scope, const char* format, const char* vendorCode, char** info) override;
    void Free(char* info) override;

private:
    SharedLibrary library_;
    hasp_get_info_t getInfo_ = nullptr;
    hasp_free_t free_ = nullptr;
};
