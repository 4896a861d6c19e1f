#pragma once
// Zeroes memory that held a secret, in a way the optimiser may not drop.

#include <cstddef>

void WipeMemory(void* data, std::size_t size) noexcept;
