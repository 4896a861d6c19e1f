#pragma once
// The local time of a moment, thread-safe.

#include <ctime>

std::tm LocalTime(std::time_t moment) noexcept;
