/*
 * Uses the first candidate that exports both functions and forwards calls to it; where none does,
 * GetInfo answers -1 and Free does nothing.
 */
#include "hasp_unit/KeyRuntimeLibrary.h"

#include <utility>

KeyRuntimeLibrary::KeyRuntimeLibrary(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        SharedLibrary library = Load(candidate);
        auto* getInfo = reinterpret_cast<hasp_get_info_t>(library.Symbol("hasp_get_info"));
        auto* release = reinterpret_cast<hasp_free_t>(library.Symbol("hasp_free"));
        // A library with only one of the two is passed over, so whatever GetInfo hands out can be
        // given back.
        if (getInfo && release) {
            library_ = std::move(library);
            getInfo_ = getInfo;
            free_ = release;
            return;
        }
    }
}

hasp_status_t KeyRuntimeLibrary::GetInfo(const char* scope, const char* format, const char* vendorCode, char** info)
{
    if (!getInfo_)
        return -1;  // no runtime: reads as "no key"
    return getInfo_(scope, format, vendorCode, info);
}

void KeyRuntimeLibrary::Free(char* info)
{
    if (free_)
        free_(info);
}
