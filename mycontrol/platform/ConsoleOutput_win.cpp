#include "platform/ConsoleOutput.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/WindowsHandle_win.h"

void UseParentConsoleForOutput() noexcept
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN)
        return;  // a console, or redirected to a file or a pipe: that is where it goes
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Kept open until the process ends: it is standard output from here on.
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
        ::SetStdHandle(STD_OUTPUT_HANDLE, console);
}

void PrintToOutput(std::string_view utf8) noexcept
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        // As characters: the console's code page is the operator's, and is left alone.
        try {
            const std::wstring wide = Wide(std::string(utf8));
            DWORD written = 0;
            ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } catch (...) {
        }
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}
