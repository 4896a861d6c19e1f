/*
 * Clears memory through explicit_bzero, which the compiler may not remove.
 */
#include "platform/WipeMemory.h"

#include <string.h>

void WipeMemory(void* data, std::size_t size) noexcept
{
    explicit_bzero(data, size);
}
