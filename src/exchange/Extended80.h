#pragma once
// The answer's numbers are 80-bit extended values (64-bit significand). On
// x86-64 that is long double itself; where long double is wider (arm64's
// 128-bit format) the same values are made by rounding, so that a number
// reads the same on every platform.

#include <cfloat>

namespace answer {

inline constexpr bool kNativeExtended = LDBL_MANT_DIG == 64;

// A decimal number in the C locale ("-12.5e3"), correctly rounded to the
// 80-bit format; false when it is beyond that format's range (an underflow
// reads as 0).
bool DecimalToExtended(const char* text, long double& value) noexcept;

}  // namespace answer
