#include "platform/ExecutableFolder.h"

#include <string>

#include "platform/WindowsHandle_win.h"

// UTF-8, like every path inside the program; the wide API, never the ANSI one.
std::string ExecutableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "./";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // a long path: try again with more room
    }
    const std::string exe = Utf8(path);
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}
