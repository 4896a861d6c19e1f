#include "hasp_unit/KeyRuntimeLibrary.h"

#include <climits>
#include <unistd.h>
#include <utility>

KeyRuntimeLibrary::KeyRuntimeLibrary(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        SharedLibrary library(candidate);
        auto* getInfo = reinterpret_cast<hasp_get_info_t>(library.Symbol("hasp_get_info"));
        auto* release = reinterpret_cast<hasp_free_t>(library.Symbol("hasp_free"));
        if (getInfo && release) {
            library_ = std::move(library);
            getInfo_ = getInfo;
            free_ = release;
            return;
        }
    }
}

std::vector<std::string> KeyRuntimeLibrary::DefaultCandidates()
{
    std::vector<std::string> candidates;
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        std::string exe(path, static_cast<std::size_t>(length));
        candidates.push_back(exe.substr(0, exe.rfind('/') + 1) + "libkavro2.so");
    }
    candidates.emplace_back("libkavro2.so");
    return candidates;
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
