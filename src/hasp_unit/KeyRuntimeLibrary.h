#pragma once
// The key vendor's runtime, loaded when the window is created: libkavro2.so
// on Linux, kavro2.dll beside the program on Windows.

#include <string>
#include <vector>

#include "hasp_unit/KeyRuntime.h"
#include "platform/SharedLibrary.h"

class KeyRuntimeLibrary : public IKeyRuntime {
public:
    // The first candidate that loads and exports both functions is used. A
    // candidate with a folder is used only when it and its folder belong to
    // this user or root and cannot be written by group or others.
    explicit KeyRuntimeLibrary(const std::vector<std::string>& candidates = DefaultCandidates());

    // Linux: beside the executable first, then the system's library path.
    // Windows: beside the executable only.
    static std::vector<std::string> DefaultCandidates();

    bool Available() const noexcept { return getInfo_ && free_; }
    hasp_status_t GetInfo(const char* scope, const char* format, const char* vendorCode, char** info) override;
    void Free(char* info) override;

private:
    // One candidate, loaded the platform's safe way; empty when it is not to be trusted.
    static SharedLibrary Load(const std::string& candidate);

    SharedLibrary library_;
    hasp_get_info_t getInfo_ = nullptr;
    hasp_free_t free_ = nullptr;
};
