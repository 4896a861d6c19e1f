/*
 * Clears memory through SecureZeroMemory, which the compiler may not remove.
 */
#include "platform/WipeMemory.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

void WipeMemory(void* data, std::size_t size) noexcept
{
    ::SecureZeroMemory(data, size);
}
