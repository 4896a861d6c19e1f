/*
 * Passes the bytes to stdout unchanged and flushes at once.
 */
#include "platform/ConsoleOutput.h"

#include <cstdio>

void UseParentConsoleForOutput() noexcept {}

void PrintToOutput(std::string_view utf8) noexcept
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}
