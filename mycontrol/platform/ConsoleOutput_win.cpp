#include "platform/ConsoleOutput.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

void UseParentConsoleForOutput() noexcept
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN)
        return;  // redirected to a file or a pipe: that is where it goes
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        (void)std::freopen("CONOUT$", "w", stdout);
        ::SetConsoleOutputCP(CP_UTF8);  // the texts are UTF-8, whatever the console's code page
    }
}
